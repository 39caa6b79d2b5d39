# Layered kits through the headless host, in the VST3 and the LV2 alike: a version 6 state saved by the
# previous release plays sample for sample as it did then; the layered demo kit (turns, random, velocity
# splits with gaps, filters) renders identically through both formats and is reported layer by layer; and
# --layer adds files as layers with their velocity ranges, refusing a seventeenth.
#   -DHOST= -DDEMO_KIT= -DVST3= -DLV2= -DDATA= -DWORK_DIR=
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

function(run_checked)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${ARGN} failed (${result}):\n${output}\n${errors}")
    endif()
    set(output "${output}" PARENT_SCOPE)
endfunction()

function(expect_same a b what)
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${a}" "${b}" RESULT_VARIABLE different)
    if(NOT different EQUAL 0)
        message(FATAL_ERROR "${what}")
    endif()
endfunction()

function(expect_lines text)
    foreach(expected IN LISTS ARGN)
        string(FIND "${text}" "${expected}" position)
        if(position EQUAL -1)
            message(FATAL_ERROR "velto-host output lacks: ${expected}\n${text}")
        endif()
    endforeach()
endfunction()

# The previous release's state and what it rendered of it.
set(old_pattern "0:36:100,0.03:38:60,0.05:36:127")
foreach(format VST3 LV2)
    run_checked("${HOST}" "${${format}}" --state "${DATA}/version6-state.veltokit" --seconds 0.1
        --pattern "${old_pattern}" --render "${WORK_DIR}/version6-${format}.wav"
        --save-state "${WORK_DIR}/version7-${format}.veltokit")
    expect_same("${DATA}/version6-render.wav" "${WORK_DIR}/version6-${format}.wav"
        "the ${format} plays a version 6 state differently than the previous release")
    expect_lines("${output}" "pad 1 layers: 1 (velocity), filter off\n"
        "  layer 1: \"tiny\" velocity 1-127, gain 0 dB, tune 0 st, frames 0-480\n")
    # Saved again as version 7, it still plays the same.
    run_checked("${HOST}" "${${format}}" --state "${WORK_DIR}/version7-${format}.veltokit" --seconds 0.1
        --pattern "${old_pattern}" --render "${WORK_DIR}/version7-${format}.wav")
    expect_same("${DATA}/version6-render.wav" "${WORK_DIR}/version7-${format}.wav"
        "the ${format} plays the version 6 state saved as version 7 differently")
endforeach()

# The layered demo kit: every pad's layers at every velocity, twice over, through both formats.
run_checked("${DEMO_KIT}" --layered "${WORK_DIR}/layered.veltokit")
set(pattern "")
foreach(step RANGE 0 31)
    math(EXPR note "36 + ${step} % 8")
    math(EXPR velocity "1 + (${step} * 37) % 127")
    math(EXPR millis "${step} * 60")
    string(APPEND pattern "${millis}e-3:${note}:${velocity},")
endforeach()
string(REGEX REPLACE ",$" "" pattern "${pattern}")
foreach(format VST3 LV2)
    run_checked("${HOST}" "${${format}}" --state "${WORK_DIR}/layered.veltokit" --seconds 4 --pattern "${pattern}"
        --loop 2 --render "${WORK_DIR}/layered-${format}.wav" --save-state "${WORK_DIR}/layered-${format}.veltokit")
    expect_lines("${output}" "pad 1 layers: 4 (roundRobin), filter off\n"
        "pad 5 layers: 4 (random), filter off\n" "pad 7 layers: 4 (velocity), filter bandPass 6200 Hz"
        "  layer 4: \"Bell Hit 4\" velocity 97-112, gain -6 dB, tune 0.25 st")
    string(REGEX MATCH "peak channel 1: ([0-9.]+)" _ "${output}")
    if(CMAKE_MATCH_1 STREQUAL "" OR CMAKE_MATCH_1 EQUAL 0)
        message(FATAL_ERROR "the layered kit renders silence through the ${format}")
    endif()
endforeach()
expect_same("${WORK_DIR}/layered-VST3.wav" "${WORK_DIR}/layered-LV2.wav" "the VST3 and LV2 play layers differently")
expect_same("${WORK_DIR}/layered-VST3.veltokit" "${WORK_DIR}/layered-LV2.veltokit"
    "the VST3 and LV2 report different states for the layered kit")
# The state saved through one format plays the same through the other.
run_checked("${HOST}" "${LV2}" --state "${WORK_DIR}/layered-VST3.veltokit" --seconds 4 --pattern "${pattern}"
    --loop 2 --render "${WORK_DIR}/layered-again.wav")
expect_same("${WORK_DIR}/layered-VST3.wav" "${WORK_DIR}/layered-again.wav"
    "the layered kit's saved state plays differently")

# --layer adds files as layers after --pad makes a pad's one sound.
run_checked("${HOST}" "${VST3}" --pad 2=${DATA}/tick.wav --layer 2=${DATA}/tick.wav@1-60
    --layer 2=${DATA}/tick.wav@61-127 --layer 3=${DATA}/tick.wav --save-state "${WORK_DIR}/added.veltokit")
expect_lines("${output}" "pad 2 layer 2: tick.wav (velocity 1-60, 480 frames)\n"
    "pad 2 layers: 3 (velocity), filter off\n" "  layer 3: \"tick\" velocity 61-127, gain 0 dB"
    "pad 3 layers: 1 (velocity), filter off\n")
set(many "")
foreach(i RANGE 1 17)
    list(APPEND many --layer "4=${DATA}/tick.wav@${i}-${i}")
endforeach()
execute_process(COMMAND "${HOST}" "${VST3}" ${many} RESULT_VARIABLE result OUTPUT_VARIABLE output
    ERROR_VARIABLE errors)
if(result EQUAL 0 OR NOT errors MATCHES "tick.wav: A pad holds at most 16 layers.")
    message(FATAL_ERROR "a seventeenth layer was not refused (${result}): ${errors}")
endif()
foreach(bad "4=${DATA}/tick.wav@0-10" "4=${DATA}/tick.wav@90-80" "9=${DATA}/tick.wav")
    execute_process(COMMAND "${HOST}" "${VST3}" --layer "${bad}" RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
    if(NOT result EQUAL 2)
        message(FATAL_ERROR "--layer ${bad} was not refused as usage (${result})")
    endif()
endforeach()
message("layered kits play alike through the VST3 and the LV2, and a version 6 state as before")
