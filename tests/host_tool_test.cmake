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
