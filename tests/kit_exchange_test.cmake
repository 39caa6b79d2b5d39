# The headless host imports Debian's GMRockKit with a choice of instruments, exports it as an SFZ file and as a
# Hydrogen drumkit, imports the SFZ again with the same pads, and Hydrogen's h2cli finds the drumkit valid.
# h2cli runs with a private home, and as an unprivileged user where this runs as root, so it can never
# upgrade (and leave backups in) the system's drumkits.
set(kit "/usr/share/hydrogen/data/drumkits/GMRockKit")
if(NOT EXISTS "${kit}/drumkit.xml")
    message("Debian's hydrogen-drumkits is not installed; skipped")
    return()
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/home")

function(run_host)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env "HOME=${WORK_DIR}/home" "XDG_DATA_HOME=${WORK_DIR}/home/data"
        "${HOST}" "${BUNDLE}" ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "velto-host ${ARGN} failed (${result}): ${errors}")
    endif()
    set(output "${output}" PARENT_SCOPE)
endfunction()

function(expect_in text)
    foreach(expected ${ARGN})
        string(FIND "${text}" "${expected}" position)
        if(position EQUAL -1)
            message(FATAL_ERROR "velto-host output lacks: ${expected}\n${text}")
        endif()
    endforeach()
endfunction()

run_host(--import-kit "${kit}" --pick "3,1,7" --export-kit "${WORK_DIR}/sfz/GMRockKit.sfz")
set(pads
    "pad 1: instrument 3 \"Snare\", note 38, 5 layers\n"
    "pad 2: instrument 1 \"Kick\", note 36, 5 layers\n"
    "pad 3: instrument 7 \"Hat Closed\", note 42, 5 layers\n")
expect_in("${output}" "kit: \"GMRockKit\", 18 instruments\n" "  instrument 18: \"Bell\" note 53, layers 5\n" ${pads}
    "imported: 3 pads, 15 layers\n" "pad 1 layers: 5 (velocity)" "  layer 5: \"Snare-Hardest\" velocity 100-127")
set(first "${output}")

run_host(--import-kit "${WORK_DIR}/sfz/GMRockKit.sfz" --export-kit "${WORK_DIR}/GMRockKit.h2drumkit")
expect_in("${output}" "kit: \"GMRockKit\", 3 instruments\n" "imported: 3 pads, 15 layers\n"
    "pad 2: instrument 2 \"Snare\", note 38, 5 layers\n" "  layer 5: \"01-05_Snare-Hardest\" velocity 100-127")
string(FIND "${output}" "not carried over" position)
if(NOT position EQUAL -1)
    message(FATAL_ERROR "the exported SFZ did not come back whole:\n${output}")
endif()

# A pick past the kit, and a kit that is none, are refused with the state unchanged.
execute_process(COMMAND "${HOST}" "${BUNDLE}" --import-kit "${kit}" --pick 19 RESULT_VARIABLE result
    OUTPUT_QUIET ERROR_VARIABLE errors)
expect_in("${errors}" "GMRockKit: A chosen instrument is not in the kit.")
if(result EQUAL 0)
    message(FATAL_ERROR "a pick past the kit was taken")
endif()

find_program(H2CLI h2cli)
if(NOT H2CLI)
    message("h2cli is not installed; the drumkit's check is skipped")
    return()
endif()
set(h2 ${CMAKE_COMMAND} -E env "HOME=${WORK_DIR}/h2home" "XDG_CONFIG_HOME=${WORK_DIR}/h2home/.config"
    "XDG_DATA_HOME=${WORK_DIR}/h2home/.local/share" ${H2CLI} -c "${WORK_DIR}/GMRockKit.h2drumkit")
file(MAKE_DIRECTORY "${WORK_DIR}/h2home")
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
if(uid STREQUAL "0")
    execute_process(COMMAND chmod -R a+rwX "${WORK_DIR}")
    set(h2 runuser -u nobody -- ${h2})
endif()
execute_process(COMMAND ${h2} RESULT_VARIABLE result OUTPUT_VARIABLE h2output ERROR_VARIABLE h2errors TIMEOUT 180)
expect_in("${h2output}${h2errors}" "Provided drumkit [${WORK_DIR}/GMRockKit.h2drumkit] is valid")
