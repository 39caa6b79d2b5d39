# Runs the headless host on the built VST3 bundle: the real VST3 factory and wrapper must report the plug-in's
# identity and parameters, and a render must produce a readable WAV.
file(MAKE_DIRECTORY "${WORK_DIR}")
execute_process(COMMAND "${HOST}" "${BUNDLE}" --render "${WORK_DIR}/render.wav" --seconds 1
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
message("${output}")
if(NOT result EQUAL 0)
    message(FATAL_ERROR "velto-host failed (${result}): ${errors}")
endif()
foreach(expected
        "name: Velto! Rivo\n"
        "vendor: Tolvimar\n"
        "category: Instrument|Sampler\n"
        "version: 1.2.0\n"
        "input buses: 0\n"
        "output buses: 9\n"
        "  Pad 8 (Discrete #0, 0 channels, disabled)\n"
        "parameters: 49 "
        "| Master Volume | range -60.0 .. 6.0 |"
        "| label dB | default 0.818182 = -6.0\n"
        "| Pad 1 Volume | range −∞ .. 6.0 |"
        "| Pad 8 Pan | range -1.000 .. 1.000 |"
        "| Pad 8 Solo | range Off .. On | steps 2 |"
        "| Pad 1 Tune | range -24 st .. +24 st |"
        "| Pad 8 Decay | range Off .. 30.00 s |"
        "length: 1.000 s (48000 frames at 48000 Hz)\n")
    string(FIND "${output}" "${expected}" position)
    if(position EQUAL -1)
        message(FATAL_ERROR "velto-host output lacks: ${expected}")
    endif()
endforeach()
if(NOT EXISTS "${WORK_DIR}/render.wav")
    message(FATAL_ERROR "no WAV was written")
endif()

# --outputs all turns every output on and writes all 18 channels, in output order.
execute_process(COMMAND "${HOST}" "${BUNDLE}" --outputs all --render "${WORK_DIR}/outputs.wav" --seconds 1
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
message("${output}")
if(NOT result EQUAL 0)
    message(FATAL_ERROR "velto-host --outputs all failed (${result}): ${errors}")
endif()
foreach(expected "  Pad 8 (Stereo, 2 channels)\n" "peak channel 18: ")
    string(FIND "${output}" "${expected}" position)
    if(position EQUAL -1)
        message(FATAL_ERROR "velto-host --outputs all output lacks: ${expected}")
    endif()
endforeach()
string(FIND "${output}" "peak channel 19: " position)
if(NOT position EQUAL -1)
    message(FATAL_ERROR "velto-host --outputs all wrote more than 18 channels")
endif()

# --pad loads the user's own file onto a pad through the import path before rendering; --save-state then writes
# a kit holding it, with the file's name as the pad's source file. A refused file says why, exits non-zero and
# saves nothing.
execute_process(COMMAND "${HOST}" "${BUNDLE}" --pad "3=${WORK_DIR}/render.wav" --render "${WORK_DIR}/padded.wav"
        --seconds 1 --save-state "${WORK_DIR}/padded.veltokit"
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "velto-host --pad failed (${result}): ${errors}")
endif()
string(FIND "${output}" "pad 3: render.wav (WAV file, 2 ch, 48000 Hz -> 48000 Hz, 48000 frames)" position)
if(position EQUAL -1)
    message(FATAL_ERROR "velto-host --pad did not report the loaded file: ${output}")
endif()
file(SIZE "${WORK_DIR}/padded.veltokit" saved_size)
file(STRINGS "${WORK_DIR}/padded.veltokit" source_names REGEX "render\\.wav")
if(saved_size LESS 280000 OR NOT source_names)
    message(FATAL_ERROR "the saved state lacks the imported sample (${saved_size} bytes)")
endif()

file(WRITE "${WORK_DIR}/notes.txt" "not audio\n")
file(REMOVE "${WORK_DIR}/refused.veltokit")
execute_process(COMMAND "${HOST}" "${BUNDLE}" --pad "1=${WORK_DIR}/notes.txt" --save-state "${WORK_DIR}/refused.veltokit"
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(result EQUAL 0 OR EXISTS "${WORK_DIR}/refused.veltokit")
    message(FATAL_ERROR "velto-host accepted a file that is not audio: ${output}")
endif()
string(FIND "${errors}" "notes.txt: That file is not audio Velto! Rivo can read." position)
if(position EQUAL -1)
    message(FATAL_ERROR "velto-host did not say why it refused the file: ${errors}")
endif()
