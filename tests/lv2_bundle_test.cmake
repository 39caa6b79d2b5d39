# The LV2 bundle's data as LV2 tools read it: the Turtle files parse (sordi) and pass the LV2 schemas's
# checks (lv2_validate, sord_validate over the installed schemas); lilv finds the plug-in in the bundle's folder
# (lv2ls) and reads its ports and parameters (lv2info), which match what the VST3 reports.
#   -DBUNDLE= -DURI= -DHOST= -DVST3= -DWORK_DIR=
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

foreach(tool sordi lv2_validate lv2ls lv2info)
    find_program(${tool}_path ${tool} REQUIRED)
endforeach()

set(ttl "${BUNDLE}/manifest.ttl" "${BUNDLE}/dsp.ttl" "${BUNDLE}/ui.ttl")
foreach(file IN LISTS ttl)
    if(NOT EXISTS "${file}")
        message(FATAL_ERROR "the build did not generate ${file}")
    endif()
endforeach()
foreach(file "${BUNDLE}/velto-rivo.so" "${BUNDLE}/velto-webview" "${BUNDLE}/Resources/THIRD-PARTY-NOTICES.txt")
    if(NOT EXISTS "${file}")
        message(FATAL_ERROR "the bundle lacks ${file}")
    endif()
endforeach()

# Syntax: each file parses on its own, relative to the bundle (as hosts read it).
foreach(file IN LISTS ttl)
    get_filename_component(name "${file}" NAME)
    execute_process(COMMAND "${sordi_path}" -i turtle -o ntriples "${file}" "file://${BUNDLE}/"
        RESULT_VARIABLE result OUTPUT_VARIABLE triples ERROR_VARIABLE errors)
    if(NOT result EQUAL 0 OR NOT errors STREQUAL "")
        message(FATAL_ERROR "sordi: ${file} does not parse (${result}):\n${errors}")
    endif()
    set(triples_${name} "${triples}")
endforeach()

# The LV2 schemas's classes and properties (lv2_validate runs sord_validate over them and the files).
execute_process(COMMAND "${lv2_validate_path}" ${ttl}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
message("lv2_validate (sord_validate over the LV2 schemas and the bundle):\n${output}${errors}")
if(NOT result EQUAL 0 OR NOT "${output}${errors}" MATCHES "Found 0 errors among"
        OR "${output}${errors}" MATCHES "(^|\n)(error|warning):")
    message(FATAL_ERROR "lv2_validate failed (${result})")
endif()

# lilv: the plug-in is found in the bundle's folder, and its ports are what a host connects.
get_filename_component(lv2_path "${BUNDLE}" DIRECTORY)
execute_process(COMMAND ${CMAKE_COMMAND} -E env "LV2_PATH=${lv2_path}" "${lv2ls_path}"
    RESULT_VARIABLE result OUTPUT_VARIABLE plugins ERROR_VARIABLE errors)
if(NOT result EQUAL 0 OR NOT plugins MATCHES "(^|\n)${URI}\n")
    message(FATAL_ERROR "lv2ls does not list <${URI}>:\n${plugins}${errors}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env "LV2_PATH=${lv2_path}" "${lv2info_path}" "${URI}"
    RESULT_VARIABLE result OUTPUT_VARIABLE info ERROR_VARIABLE errors)
message("lv2info:\n${info}")
if(NOT result EQUAL 0)
    message(FATAL_ERROR "lv2info failed (${result}): ${errors}")
endif()
foreach(expected "Name:              Velto! Rivo" "Author:            Tolvimar"
        "Author Homepage:   https://tolvimar.example/" "Bundle:            file://${BUNDLE}/"
        "Binary:            file://${BUNDLE}/velto-rivo.so" "Class:  http://lv2plug.in/ns/extensions/ui#X11UI"
        "Extension Data:    http://lv2plug.in/ns/ext/state#interface")
    string(FIND "${info}" "${expected}" position)
    if(position EQUAL -1)
        message(FATAL_ERROR "lv2info lacks: ${expected}")
    endif()
endforeach()

# An instrument (lilv names the class only when the LV2 schemas' data is on its path).
string(FIND "${triples_dsp.ttl}" "<${URI}> <http://www.w3.org/1999/02/22-rdf-syntax-ns#type> <http://lv2plug.in/ns/lv2core#InstrumentPlugin> ." position)
if(position EQUAL -1)
    message(FATAL_ERROR "the plug-in is not an lv2:InstrumentPlugin")
endif()

# The ports, one block each ("Port N:" ... up to the next).
string(REGEX MATCHALL "\tPort [0-9]+:\n(\t\t[^\n]*\n)+" ports "${info}")
set(audio_outputs 0)
set(midi_inputs 0)
foreach(port IN LISTS ports)
    if(port MATCHES "lv2core#OutputPort" AND port MATCHES "lv2core#AudioPort")
        math(EXPR audio_outputs "${audio_outputs} + 1")
    endif()
    # lv2info names an atom port's type; what it carries is in the data (below).
    if(port MATCHES "lv2core#InputPort" AND port MATCHES "atom#AtomPort")
        math(EXPR midi_inputs "${midi_inputs} + 1")
        string(REGEX MATCH "Symbol: +([^\n]+)" _ "${port}")
        set(midi_symbol "${CMAKE_MATCH_1}")
    endif()
    if(port MATCHES "lv2core#InputPort" AND port MATCHES "lv2core#AudioPort")
        message(FATAL_ERROR "an instrument with an audio input port:\n${port}")
    endif()
endforeach()

# What the VST3 reports: its output channels and its parameters (names and ranges). An LV2 plug-in has every
# port of every output bus, optional ones included, so the VST3 is asked with all its outputs on.
execute_process(COMMAND "${HOST}" "${VST3}" --outputs all RESULT_VARIABLE result OUTPUT_VARIABLE report ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "velto-host failed on ${VST3}: ${errors}")
endif()
set(vst3_outputs 0)
string(REGEX MATCH "output buses: [0-9]+\n((  [^\n]*\n)*)" _ "${report}")
string(REGEX MATCHALL "([0-9]+) channels" channel_counts "${CMAKE_MATCH_1}")
foreach(count IN LISTS channel_counts)
    string(REGEX REPLACE " channels" "" count "${count}")
    math(EXPR vst3_outputs "${vst3_outputs} + ${count}")
endforeach()
if(vst3_outputs LESS 2 OR NOT audio_outputs EQUAL vst3_outputs)
    message(FATAL_ERROR "audio output ports: LV2 ${audio_outputs}, VST3 output channels ${vst3_outputs}")
endif()
if(NOT midi_inputs EQUAL 1)
    message(FATAL_ERROR "expected one atom input port, found ${midi_inputs}")
endif()
string(REGEX MATCH "(_:[A-Za-z0-9]+) <http://lv2plug.in/ns/lv2core#symbol> \"${midi_symbol}\" \\." _ "${triples_dsp.ttl}")
set(midi_port "${CMAKE_MATCH_1}")
foreach(expected "<http://lv2plug.in/ns/ext/atom#supports> <http://lv2plug.in/ns/ext/midi#MidiEvent>"
        "<http://lv2plug.in/ns/ext/atom#bufferType> <http://lv2plug.in/ns/ext/atom#Sequence>")
    string(FIND "${triples_dsp.ttl}" "${midi_port} ${expected} ." position)
    if(midi_port STREQUAL "" OR position EQUAL -1)
        message(FATAL_ERROR "the atom input port \"${midi_symbol}\" lacks ${expected}")
    endif()
endforeach()

# The parameters: JUCE 7's LV2 wrapper makes each one an LV2 parameter (lv2:Parameter, patch:writable, set by
# patch messages on the atom port), with the parameter's name as its label and its range as minimum/maximum.
string(REGEX MATCHALL "<([^>]+)> <http://www.w3.org/1999/02/22-rdf-syntax-ns#type> <http://lv2plug.in/ns/lv2core#Parameter>"
    parameter_lines "${triples_dsp.ttl}")
list(LENGTH parameter_lines lv2_parameters)
string(REGEX MATCH "parameters: ([0-9]+) " _ "${report}")
set(vst3_parameters "${CMAKE_MATCH_1}")
if(NOT lv2_parameters EQUAL vst3_parameters OR vst3_parameters LESS 33)
    message(FATAL_ERROR "LV2 parameters ${lv2_parameters}, VST3 parameters ${vst3_parameters}")
endif()
string(REGEX MATCHALL "<http://lv2plug.in/ns/ext/patch#writable> <[^>]+>" writable "${triples_dsp.ttl}")
list(LENGTH writable writable_count)
if(NOT writable_count EQUAL vst3_parameters)
    message(FATAL_ERROR "patch:writable lists ${writable_count} of ${vst3_parameters} parameters")
endif()
string(REGEX MATCHALL "\n  [^|\n]* \\| [^|\n]+ \\| range" vst3_lines "${report}")
foreach(line IN LISTS vst3_lines)
    string(REGEX REPLACE "^\n  [^|]* \\| (.+) \\| range$" "\\1" name "${line}")
    string(FIND "${triples_dsp.ttl}" "<http://www.w3.org/2000/01/rdf-schema#label> \"${name}\" ." position)
    if(position EQUAL -1)
        message(FATAL_ERROR "no LV2 parameter is labelled \"${name}\"")
    endif()
endforeach()
# Ranges as the plug-in declares them: the master volume in dB, a pad's pan from -1 to 1.
foreach(name_range "Master Volume;-60;6" "Pad 1 Pan;-1;1" "Pad 8 Solo;0;1")
    list(GET name_range 0 name)
    list(GET name_range 1 minimum)
    list(GET name_range 2 maximum)
    string(REGEX MATCH "<([^>]+)> <http://www.w3.org/2000/01/rdf-schema#label> \"${name}\" \\." _ "${triples_dsp.ttl}")
    set(subject "${CMAKE_MATCH_1}")
    string(REGEX MATCH "<${subject}> <http://lv2plug.in/ns/lv2core#minimum> \"([^\"]+)\"" _ "${triples_dsp.ttl}")
    set(found_minimum "${CMAKE_MATCH_1}")
    string(REGEX MATCH "<${subject}> <http://lv2plug.in/ns/lv2core#maximum> \"([^\"]+)\"" _ "${triples_dsp.ttl}")
    set(found_maximum "${CMAKE_MATCH_1}")
    if(NOT found_minimum EQUAL minimum OR NOT found_maximum EQUAL maximum)
        message(FATAL_ERROR "${name}: range ${found_minimum} .. ${found_maximum}, not ${minimum} .. ${maximum}")
    endif()
endforeach()
# A toggle is an atom:Bool parameter (LV2 parameters carry no port properties).
string(REGEX MATCH "<([^>]+)> <http://www.w3.org/2000/01/rdf-schema#label> \"Pad 1 Mute\" \\." _ "${triples_dsp.ttl}")
string(FIND "${triples_dsp.ttl}" "<${CMAKE_MATCH_1}> <http://www.w3.org/2000/01/rdf-schema#range> <http://lv2plug.in/ns/ext/atom#Bool> ." position)
if(position EQUAL -1)
    message(FATAL_ERROR "Pad 1 Mute is not an atom:Bool parameter")
endif()
message("LV2 bundle: ${lv2_parameters} parameters, ${audio_outputs} audio outputs, one MIDI atom input")
