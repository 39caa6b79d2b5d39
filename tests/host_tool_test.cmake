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
        "tail: 30.1 s\n"
        "input buses: 0\n"
        "output buses: 9\n"
        "  Pad 8 (Discrete #0, 0 channels, disabled)\n"
        "parameters: 65 "
        "| Master Volume | range -60.0 .. 6.0 |"
        "| label dB | default 0.818182 = -6.0\n"
        "| Pad 1 Volume | range −∞ .. 6.0 |"
        "| Pad 8 Pan | range -1.000 .. 1.000 |"
        "| Pad 8 Solo | range Off .. On | steps 2 |"
        "| Pad 1 Tune | range -24 st .. +24 st |"
        "| Pad 8 Decay | range Off .. 30.00 s |"
        "| Pad 8 Cutoff | range 20 Hz .. 20.00 kHz |"
        "| Pad 8 Resonance | range 0.000 .. 1.000 |"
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

# File names are UTF-8 arguments: a file named in other scripts loads, and its name prints as it is.
file(COPY_FILE "${WORK_DIR}/render.wav" "${WORK_DIR}/ünïcode.wav")
execute_process(COMMAND "${HOST}" "${BUNDLE}" --pad "2=${WORK_DIR}/ünïcode.wav"
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
string(FIND "${output}" "pad 2: ünïcode.wav (WAV file" position)
if(NOT result EQUAL 0 OR position EQUAL -1)
    message(FATAL_ERROR "velto-host --pad with a UTF-8 name failed (${result}): ${output}${errors}")
endif()

# A state the plug-in refuses (here one that used to hang it) fails with the kit decoder's message instead of
# reporting it set and rendering silence.
execute_process(COMMAND "${HOST}" "${BUNDLE}" --state "${KIT_REGRESSIONS}/kit-invalid-utf8-preset-path-hang"
        --render "${WORK_DIR}/refused.wav" --seconds 1
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors TIMEOUT 60)
string(FIND "${errors}" "The plug-in refused the state: The kit is malformed or exceeds the supported limits."
    position)
if(result EQUAL 0 OR position EQUAL -1 OR output MATCHES "state set")
    message(FATAL_ERROR "velto-host took a state the plug-in refuses (${result}): ${output}${errors}")
endif()

# A looped pattern plays exactly as the same hits written out, whatever the block size.
execute_process(COMMAND "${HOST}" "${BUNDLE}" --pattern "0:36,0.2:38:90,0.2:42,0.45:36" --loop 0.5
        --seconds 1.3 --block 100 --render "${WORK_DIR}/looped.wav"
    RESULT_VARIABLE looped_result OUTPUT_QUIET)
execute_process(COMMAND "${HOST}" "${BUNDLE}"
        --pattern "0:36,0.2:38:90,0.2:42,0.45:36,0.5:36,0.7:38:90,0.7:42,0.95:36,1:36,1.2:38:90,1.2:42"
        --seconds 1.3 --block 512 --render "${WORK_DIR}/written.wav"
    RESULT_VARIABLE written_result OUTPUT_QUIET)
file(SHA256 "${WORK_DIR}/looped.wav" looped)
file(SHA256 "${WORK_DIR}/written.wav" written)
if(NOT looped_result EQUAL 0 OR NOT written_result EQUAL 0 OR NOT looped STREQUAL written)
    message(FATAL_ERROR "a looped pattern renders differently from its hits written out")
endif()
