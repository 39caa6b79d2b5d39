# The editor page: webui/ built with Vite, packed into web-ui.zip and compiled in as the binary data
# VeltoPadsWebData (resource "webui_zip"); the third-party notices shipped in the VST3 bundle and beside the
# Standalone app; the page's tests.

find_program(VELTO_NODE node)
find_program(VELTO_NPM npm)
if(NOT VELTO_NODE OR NOT VELTO_NPM)
    message(FATAL_ERROR "Node.js and npm build the editor page: run scripts/deps.sh, which installs them")
endif()

set(VELTO_WEBUI_SOURCE_DIR "${PROJECT_SOURCE_DIR}/webui")
set(VELTO_WEBUI_BINARY_DIR "${CMAKE_BINARY_DIR}/webui")
set(VELTO_WEBUI_DIST_DIR "${VELTO_WEBUI_BINARY_DIR}/dist")
set(VELTO_WEBUI_ZIP "${VELTO_WEBUI_BINARY_DIR}/web-ui.zip")
set(VELTO_WEBUI_PAGE_STAMP "${VELTO_WEBUI_BINARY_DIR}/page.stamp")
# npm writes this hidden lock file on every install, so it tells whether node_modules matches the lock file
# (and notices when node_modules was deleted).
set(VELTO_WEBUI_INSTALLED "${VELTO_WEBUI_SOURCE_DIR}/node_modules/.package-lock.json")
file(MAKE_DIRECTORY "${VELTO_WEBUI_BINARY_DIR}")

# Install scripts are skipped: nothing the page needs builds at install time.
add_custom_command(OUTPUT "${VELTO_WEBUI_INSTALLED}"
    COMMAND "${VELTO_NPM}" ci --ignore-scripts --no-audit --no-fund --loglevel=error
    COMMAND "${CMAKE_COMMAND}" -E touch "${VELTO_WEBUI_INSTALLED}"
    WORKING_DIRECTORY "${VELTO_WEBUI_SOURCE_DIR}"
    DEPENDS "${VELTO_WEBUI_SOURCE_DIR}/package.json" "${VELTO_WEBUI_SOURCE_DIR}/package-lock.json"
    COMMENT "Installing the editor page's packages"
    VERBATIM)

file(GLOB_RECURSE VELTO_WEBUI_SOURCES CONFIGURE_DEPENDS
    "${VELTO_WEBUI_SOURCE_DIR}/src/*"
    "${VELTO_WEBUI_SOURCE_DIR}/public/*")
add_custom_command(OUTPUT "${VELTO_WEBUI_PAGE_STAMP}"
    COMMAND "${VELTO_NODE}" node_modules/typescript/bin/tsc --noEmit -p tsconfig.json
    COMMAND "${VELTO_NODE}" node_modules/vite/bin/vite.js build --outDir "${VELTO_WEBUI_DIST_DIR}" --emptyOutDir
        --logLevel warn
    COMMAND "${CMAKE_COMMAND}" -E touch "${VELTO_WEBUI_PAGE_STAMP}"
    WORKING_DIRECTORY "${VELTO_WEBUI_SOURCE_DIR}"
    DEPENDS
        ${VELTO_WEBUI_SOURCES}
        "${VELTO_WEBUI_SOURCE_DIR}/index.html"
        "${VELTO_WEBUI_SOURCE_DIR}/package.json"
        "${VELTO_WEBUI_SOURCE_DIR}/tsconfig.json"
        "${VELTO_WEBUI_SOURCE_DIR}/vite.config.ts"
        "${VELTO_WEBUI_INSTALLED}"
    COMMENT "Building the editor page"
    VERBATIM)

# The packer leaves an unchanged archive untouched, so the binary data is regenerated only for a changed page.
add_custom_command(OUTPUT "${VELTO_WEBUI_ZIP}"
    COMMAND "${VELTO_NODE}" "${PROJECT_SOURCE_DIR}/scripts/pack-web-archive.mjs" "${VELTO_WEBUI_DIST_DIR}"
        "${VELTO_WEBUI_ZIP}"
    DEPENDS "${VELTO_WEBUI_PAGE_STAMP}" "${PROJECT_SOURCE_DIR}/scripts/pack-web-archive.mjs"
        "${VELTO_WEBUI_INSTALLED}"
    COMMENT "Packing the editor page into web-ui.zip"
    VERBATIM)

# juce_add_binary_data wants its input to exist when CMake configures; a fresh tree gets an empty stand-in that
# the first build replaces.
if(NOT EXISTS "${VELTO_WEBUI_ZIP}")
    file(WRITE "${VELTO_WEBUI_ZIP}" "")
endif()
juce_add_binary_data(VeltoPadsWebData
    NAMESPACE VeltoPadsWebData
    HEADER_NAME VeltoPadsWebData.h
    SOURCES "${VELTO_WEBUI_ZIP}")
# JUCE regenerates the sources only when the list of inputs changes; the archive's bytes must count too.
add_custom_command(OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/juce_binarydata_VeltoPadsWebData/JuceLibraryCode/BinaryData1.cpp"
    APPEND DEPENDS "${VELTO_WEBUI_ZIP}")
# Linked into the VST3, a shared object.
set_target_properties(VeltoPadsWebData PROPERTIES POSITION_INDEPENDENT_CODE ON)
# Public, so the tests and tools (through velto_core) can include VeltoPadsWebData.h too.
target_link_libraries(VeltoPads PUBLIC VeltoPadsWebData)

#==============================================================================
# Third-party notices, collected at build time from the installed Debian packages and the page's npm packages.
set(VELTO_NOTICES "${CMAKE_BINARY_DIR}/resources/THIRD-PARTY-NOTICES.txt")
set(VELTO_NOTICES_PREAMBLE "${PROJECT_SOURCE_DIR}/resources/THIRD-PARTY-NOTICES.txt")
set(VELTO_NOTICES_SCRIPT "${PROJECT_SOURCE_DIR}/scripts/third-party-notices.mjs")
file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/resources")

# The libraries are named by the files the build links; the script finds the Debian package of each.
set(velto_notice_arguments
    --section "JUCE ${JUCE_VERSION}" --debian juce-modules-source
    --section "RapidJSON (compiled in)" --debian rapidjson-dev
    --section "VST3 SDK (carried by JUCE)")
set(velto_notice_inputs "/usr/share/doc/juce-modules-source/copyright" "/usr/share/doc/rapidjson-dev/copyright")
file(GLOB velto_vst3_licences
    "${JUCE_MODULES_DIR}/juce_audio_processors/format_types/VST3_SDK/LICENSE.txt"
    "${JUCE_MODULES_DIR}/juce_audio_processors/format_types/VST3_SDK/*/LICENSE.txt")
if(NOT velto_vst3_licences)
    message(FATAL_ERROR "The VST3 SDK's licence was not found in ${JUCE_MODULES_DIR}")
endif()
foreach(licence IN LISTS velto_vst3_licences)
    list(APPEND velto_notice_arguments --file "${licence}")
    list(APPEND velto_notice_inputs "${licence}")
endforeach()
foreach(section IN ITEMS "WebKitGTK|webkit2gtk-4.1;javascriptcoregtk-4.1" "GTK 3|gtk-3;gdk-3" "libsecret|secret-1"
                         "libcurl|curl" "JSON-GLib|json-glib-1.0" "libFLAC|FLAC" "libvorbis|vorbis;vorbisfile;vorbisenc"
                         "libogg|ogg" "libmpg123|mpg123")
    string(REPLACE "|" ";" section "${section}")
    list(POP_FRONT section title)
    list(APPEND velto_notice_arguments --section "${title}")
    foreach(library IN LISTS section)
        string(MAKE_C_IDENTIFIER "VELTO_NOTICE_LIBRARY_${library}" variable)
        find_library(${variable} NAMES ${library} REQUIRED)
        list(APPEND velto_notice_arguments --library "${${variable}}")
        list(APPEND velto_notice_inputs "${${variable}}")
    endforeach()
endforeach()

add_custom_command(OUTPUT "${VELTO_NOTICES}"
    COMMAND "${VELTO_NODE}" "${VELTO_NOTICES_SCRIPT}" --out "${VELTO_NOTICES}" --preamble "${VELTO_NOTICES_PREAMBLE}"
        --npm-root "${VELTO_WEBUI_SOURCE_DIR}" ${velto_notice_arguments}
    DEPENDS "${VELTO_NOTICES_SCRIPT}" "${VELTO_NOTICES_PREAMBLE}" "${VELTO_WEBUI_INSTALLED}" ${velto_notice_inputs}
    COMMENT "Collecting the third-party notices"
    VERBATIM)

# Shipped in the VST3 bundle's Contents/Resources, in Resources inside the LV2 bundle (beside its binary) and in
# Resources beside the Standalone executable.
get_target_property(velto_notices_vst3_binary_dir VeltoPads_VST3 LIBRARY_OUTPUT_DIRECTORY)
get_filename_component(velto_notices_vst3_contents "${velto_notices_vst3_binary_dir}" DIRECTORY)
get_target_property(velto_notices_standalone_dir VeltoPads_Standalone RUNTIME_OUTPUT_DIRECTORY)
set(VELTO_NOTICES_VST3 "${velto_notices_vst3_contents}/Resources/THIRD-PARTY-NOTICES.txt")
set(VELTO_NOTICES_STANDALONE "${velto_notices_standalone_dir}/Resources/THIRD-PARTY-NOTICES.txt")
set(VELTO_NOTICES_LV2 "${VELTO_LV2_BUNDLE}/Resources/THIRD-PARTY-NOTICES.txt")
add_custom_target(velto_notices
    COMMAND ${CMAKE_COMMAND} -E make_directory "${velto_notices_vst3_contents}/Resources"
        "${velto_notices_standalone_dir}/Resources" "${VELTO_LV2_BUNDLE}/Resources"
    COMMAND ${CMAKE_COMMAND} -E copy_if_different "${VELTO_NOTICES}" "${VELTO_NOTICES_VST3}"
    COMMAND ${CMAKE_COMMAND} -E copy_if_different "${VELTO_NOTICES}" "${VELTO_NOTICES_LV2}"
    COMMAND ${CMAKE_COMMAND} -E copy_if_different "${VELTO_NOTICES}" "${VELTO_NOTICES_STANDALONE}"
    DEPENDS "${VELTO_NOTICES}"
    VERBATIM)
add_dependencies(VeltoPads_VST3 velto_notices)
add_dependencies(VeltoPads_Standalone velto_notices)
add_dependencies(VeltoPads_LV2 velto_notices)

#==============================================================================
if(VELTO_BUILD_TESTS)
    enable_testing()
    # Vitest through node itself rather than npm, which would look for updates on the network.
    add_test(NAME webui_page_tests
        COMMAND "${VELTO_NODE}" node_modules/vitest/vitest.mjs run
        WORKING_DIRECTORY "${VELTO_WEBUI_SOURCE_DIR}")
    # The built page in Debian's Chromium, headless, with a recording fake native side behind the web view's own
    # integration script; screenshots of every view go to the build folder.
    add_test(NAME webui_browser_tests
        COMMAND "${VELTO_NODE}" e2e/run.mjs --page "${VELTO_WEBUI_DIST_DIR}" --out "${CMAKE_BINARY_DIR}/screenshots"
            --integration "${PROJECT_SOURCE_DIR}/webview/IntegrationScript.h"
        WORKING_DIRECTORY "${VELTO_WEBUI_SOURCE_DIR}")
    # ESLint (typescript-eslint, the rules of hooks, what each folder of the page may import, no import cycle) and
    # Prettier over the page's sources, tests and runners.
    add_test(NAME webui_lint
        COMMAND "${VELTO_NODE}" node_modules/eslint/bin/eslint.js --max-warnings 0 .
        WORKING_DIRECTORY "${VELTO_WEBUI_SOURCE_DIR}")
    add_test(NAME webui_format
        COMMAND "${VELTO_NODE}" node_modules/prettier/bin/prettier.cjs --check .
        WORKING_DIRECTORY "${VELTO_WEBUI_SOURCE_DIR}")
    add_test(NAME webui_archive
        COMMAND "${VELTO_NODE}" "${PROJECT_SOURCE_DIR}/scripts/check-web-archive.mjs"
            --archive "${VELTO_WEBUI_ZIP}" --page "${VELTO_WEBUI_DIST_DIR}"
            --packer "${PROJECT_SOURCE_DIR}/scripts/pack-web-archive.mjs"
            --notices "${VELTO_NOTICES_VST3}" --notices "${VELTO_NOTICES_STANDALONE}"
            --notices "${VELTO_NOTICES_LV2}")
endif()

# The pad editor and the sample browser in Debian's Chromium against a recording fake native side; the harness
# page is built into the build tree (never into the archive) and the screenshots go to build/screenshots.
if(VELTO_BUILD_TESTS)
    add_test(NAME webui_pad_editor_browser
        COMMAND "${VELTO_NODE}" src/app/e2e/browser.e2e.mjs --out "${VELTO_WEBUI_BINARY_DIR}/pad-harness"
            --screenshots "${CMAKE_BINARY_DIR}/screenshots"
        WORKING_DIRECTORY "${VELTO_WEBUI_SOURCE_DIR}")
    set_tests_properties(webui_pad_editor_browser PROPERTIES TIMEOUT 300)
endif()
