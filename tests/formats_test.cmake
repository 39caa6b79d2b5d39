# The VST3 and the LV2, each loaded through JUCE's hosting of its format by the headless host: they report the
# same parameters and buses, the same kit and pattern render to identical samples, and a state saved through
# one format restores through the other.
#   -DHOST= -DDEMO_KIT= -DVST3= -DLV2= -DWORK_DIR=
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

function(run_checked)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${ARGN} failed (${result}):\n${output}\n${errors}")
    endif()
    set(output "${output}" PARENT_SCOPE)
endfunction()

# The parameter names and the bus lines of a host report, in order.
function(report_lines report out_names out_buses out_count)
    string(REGEX MATCH "parameters: ([0-9]+) " _ "${report}")
    set(${out_count} "${CMAKE_MATCH_1}" PARENT_SCOPE)
    string(REGEX MATCHALL "\n  [^|\n]* \\| [^|\n]+ \\| range" lines "${report}")
    set(names)
    foreach(line IN LISTS lines)
        string(REGEX REPLACE "^\n  [^|]* \\| (.+) \\| range$" "\\1" name "${line}")
        list(APPEND names "${name}")
    endforeach()
    list(SORT names)
    set(${out_names} "${names}" PARENT_SCOPE)
    string(REGEX MATCHALL "\n  [^|\n]+ \\([^\n]*channels[^\n]*\\)" buses "${report}")
    set(${out_buses} "${buses}" PARENT_SCOPE)
endfunction()

run_checked("${DEMO_KIT}" "${WORK_DIR}/kit.veltokit")

# A beat with velocities over two loops, and the kit as the plug-in's state; each format saves its state.
set(pattern "0:36,0.25:42:90,0.5:38:110,0.75:42:60,1:36:127,1.25:46,1.5:38:80,1.75:49:100")
foreach(format VST3 LV2)
    run_checked("${HOST}" "${${format}}" --state "${WORK_DIR}/kit.veltokit" --render "${WORK_DIR}/${format}.wav"
        --seconds 3 --pattern "${pattern}" --loop 2 --save-state "${WORK_DIR}/${format}-state.veltokit")
    message("${format}:\n${output}")
    set(report_${format} "${output}")
    string(FIND "${output}" "format: ${format}\n" position)
    if(position EQUAL -1)
        message(FATAL_ERROR "velto-host did not load ${${format}} as ${format}")
    endif()
    report_lines("${output}" names_${format} buses_${format} count_${format})
endforeach()

# The same parameters (the LV2 lists them in its own order) and the same buses.
if(NOT count_VST3 GREATER 0 OR NOT count_VST3 EQUAL count_LV2)
    message(FATAL_ERROR "parameters: VST3 ${count_VST3}, LV2 ${count_LV2}")
endif()
if(NOT names_VST3 STREQUAL names_LV2)
    message(FATAL_ERROR "parameter names differ:\nVST3 ${names_VST3}\nLV2 ${names_LV2}")
endif()
if(NOT buses_VST3 STREQUAL buses_LV2)
    message(FATAL_ERROR "buses differ:\nVST3 ${buses_VST3}\nLV2 ${buses_LV2}")
endif()
foreach(report IN ITEMS "${report_VST3}" "${report_LV2}")
    foreach(expected "name: Velto! Rivo\n" "vendor: Tolvimar\n" "version: 1.2.0\n" "instrument: yes\n"
            "accepts midi: yes\n" "input buses: 0\n")
        string(FIND "${report}" "${expected}" position)
        if(position EQUAL -1)
            message(FATAL_ERROR "a report lacks: ${expected}")
        endif()
    endforeach()
endforeach()

# Identical samples: the two WAV files (32-bit float, same channels and length) are the same bytes.
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${WORK_DIR}/VST3.wav" "${WORK_DIR}/LV2.wav"
    RESULT_VARIABLE different)
if(NOT different EQUAL 0)
    message(FATAL_ERROR "the VST3 and LV2 renders differ")
endif()
file(SIZE "${WORK_DIR}/VST3.wav" wav_size)
if(wav_size LESS 100000)
    message(FATAL_ERROR "the render is too short (${wav_size} bytes)")
endif()
string(REGEX MATCH "peak channel 1: ([0-9.]+)" _ "${report_LV2}")
if(CMAKE_MATCH_1 STREQUAL "" OR CMAKE_MATCH_1 EQUAL 0)
    message(FATAL_ERROR "the render is silent")
endif()

# Both formats report the same state for the same kit.
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${WORK_DIR}/VST3-state.veltokit"
    "${WORK_DIR}/LV2-state.veltokit" RESULT_VARIABLE different)
if(NOT different EQUAL 0)
    message(FATAL_ERROR "the VST3 and LV2 report different states for the same kit")
endif()

# A state saved through the LV2 restores through the VST3, and the other way round: the state each reports
# after the restore is the one it was given, and it plays the kit as the first render did.
foreach(pair "LV2;VST3" "VST3;LV2")
    list(GET pair 0 from)
    list(GET pair 1 to)
    run_checked("${HOST}" "${${to}}" --state "${WORK_DIR}/${from}-state.veltokit"
        --render "${WORK_DIR}/${from}-to-${to}.wav" --seconds 3 --pattern "${pattern}" --loop 2
        --save-state "${WORK_DIR}/${from}-to-${to}-state.veltokit")
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${WORK_DIR}/${from}-state.veltokit"
        "${WORK_DIR}/${from}-to-${to}-state.veltokit" RESULT_VARIABLE different)
    if(NOT different EQUAL 0)
        message(FATAL_ERROR "a state saved through the ${from} does not come back through the ${to}")
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${WORK_DIR}/VST3.wav"
        "${WORK_DIR}/${from}-to-${to}.wav" RESULT_VARIABLE different)
    if(NOT different EQUAL 0)
        message(FATAL_ERROR "the ${to} plays a state saved through the ${from} differently")
    endif()
endforeach()
message("VST3 and LV2: ${count_VST3} parameters each, identical renders and states")
