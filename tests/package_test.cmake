# Builds the Debian package with CPack, checks it with lintian (no errors), unpacks it into a scratch root
# (dpkg -x), checks the layout and the desktop files there (appstreamcli, desktop-file-validate), and loads both
# plug-ins from the scratch root with the headless host.
#   -DCPACK= -DBUILD_DIR= -DHOST= -DURI= -DWORK_DIR=
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
foreach(tool dpkg-deb lintian appstreamcli desktop-file-validate)
    find_program(${tool}_path ${tool} REQUIRED)
endforeach()

function(run_checked)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${ARGN} failed (${result}):\n${output}\n${errors}")
    endif()
    set(output "${output}${errors}" PARENT_SCOPE)
endfunction()

# The package, into the build's packages folder.
file(GLOB old "${BUILD_DIR}/packages/velto-rivo_*.deb")
if(old)
    file(REMOVE ${old})
endif()
run_checked("${CPACK}" -G DEB --config "${BUILD_DIR}/CPackConfig.cmake" WORKING_DIRECTORY "${BUILD_DIR}")
file(GLOB deb "${BUILD_DIR}/packages/velto-rivo_*_amd64.deb")
list(LENGTH deb debs)
if(NOT debs EQUAL 1)
    message(FATAL_ERROR "expected one package in ${BUILD_DIR}/packages, found: ${deb}")
endif()
file(SIZE "${deb}" size)
math(EXPR size_mib "${size} / 1048576")
message("package: ${deb} (${size} bytes, about ${size_mib} MiB)")

# The control data: the dependencies come from dpkg-shlibdeps (the libraries the binaries link).
run_checked("${dpkg-deb_path}" --info "${deb}")
message("${output}")
foreach(expected "Package: velto-rivo" "Architecture: amd64" "Section: sound" "Depends: " "libc6 (>= "
        "libwebkit2gtk-4.1-0 (>= " "libsecret-1-0 (>= " "libcurl4 (>= ")
    string(FIND "${output}" "${expected}" position)
    if(position EQUAL -1)
        message(FATAL_ERROR "the package's control data lacks: ${expected}")
    endif()
endforeach()

# lintian: no errors. Its warnings are printed; the README's "Install" section says why each stays.
execute_process(COMMAND "${lintian_path}" --tag-display-limit 0 "${deb}"
    RESULT_VARIABLE result OUTPUT_VARIABLE lintian ERROR_VARIABLE lintian_errors)
message("lintian (${result}):\n${lintian}${lintian_errors}")
if(lintian MATCHES "(^|\n)E: ")
    message(FATAL_ERROR "lintian reports errors")
endif()

# The layout in a scratch root.
set(root "${WORK_DIR}/root")
run_checked(dpkg -x "${deb}" "${root}")
set(vst3 "${root}/usr/lib/vst3/Velto Rivo.vst3")
set(lv2 "${root}/usr/lib/lv2/velto-rivo.lv2")
foreach(file
        "${vst3}/Contents/x86_64-linux/Velto Rivo.so"
        "${vst3}/Contents/x86_64-linux/velto-webview"
        "${vst3}/Contents/Resources/THIRD-PARTY-NOTICES.txt"
        "${lv2}/velto-rivo.so" "${lv2}/velto-webview" "${lv2}/manifest.ttl" "${lv2}/dsp.ttl" "${lv2}/ui.ttl"
        "${lv2}/Resources/THIRD-PARTY-NOTICES.txt"
        "${root}/usr/bin/velto-rivo"
        "${root}/usr/lib/velto-rivo/velto-rivo" "${root}/usr/lib/velto-rivo/velto-webview"
        "${root}/usr/lib/velto-rivo/Resources/THIRD-PARTY-NOTICES.txt"
        "${root}/usr/share/applications/com.tolvimar.VeltoRivo.desktop"
        "${root}/usr/share/metainfo/com.tolvimar.VeltoRivo.metainfo.xml"
        "${root}/usr/share/mime/packages/velto-rivo.xml"
        "${root}/usr/share/icons/hicolor/scalable/apps/velto-rivo.svg"
        "${root}/usr/share/icons/hicolor/48x48/apps/velto-rivo.png"
        "${root}/usr/share/icons/hicolor/256x256/apps/velto-rivo.png"
        "${root}/usr/share/man/man1/velto-rivo.1.gz"
        "${root}/usr/share/doc/velto-rivo/copyright"
        "${root}/usr/share/doc/velto-rivo/changelog.gz"
        "${root}/usr/share/doc/velto-rivo/THIRD-PARTY-NOTICES.txt")
    if(NOT EXISTS "${file}")
        message(FATAL_ERROR "the package lacks ${file}")
    endif()
endforeach()
foreach(program "${root}/usr/bin/velto-rivo" "${root}/usr/lib/velto-rivo/velto-rivo"
        "${vst3}/Contents/x86_64-linux/velto-webview" "${lv2}/velto-webview")
    execute_process(COMMAND test -x "${program}" RESULT_VARIABLE not_executable)
    if(NOT not_executable EQUAL 0)
        message(FATAL_ERROR "${program} is not executable")
    endif()
endforeach()

# The desktop files as the desktop reads them.
run_checked("${appstreamcli_path}" validate --no-net "${root}/usr/share/metainfo/com.tolvimar.VeltoRivo.metainfo.xml")
message("appstreamcli validate: ${output}")
run_checked("${desktop-file-validate_path}" "${root}/usr/share/applications/com.tolvimar.VeltoRivo.desktop")
file(READ "${root}/usr/share/applications/com.tolvimar.VeltoRivo.desktop" desktop)
file(READ "${root}/usr/share/mime/packages/velto-rivo.xml" mime)
if(NOT desktop MATCHES "\nExec=velto-rivo %f\n" OR NOT desktop MATCHES "\nMimeType=application/x-velto-kit;\n"
        OR NOT mime MATCHES "type=\"application/x-velto-kit\"" OR NOT mime MATCHES "pattern=\"\\*\\.veltokit\"")
    message(FATAL_ERROR "the desktop entry does not open .veltokit files (application/x-velto-kit) in the app")
endif()

# Both plug-ins load from the scratch root through their own hosting, and play.
foreach(bundle "${vst3}" "${lv2}")
    run_checked("${HOST}" "${bundle}" --render "${WORK_DIR}/render.wav" --seconds 1)
    foreach(expected "name: Velto! Rivo\n" "length: 1.000 s (48000 frames at 48000 Hz)\n")
        string(FIND "${output}" "${expected}" position)
        if(position EQUAL -1)
            message(FATAL_ERROR "velto-host on ${bundle} lacks: ${expected}\n${output}")
        endif()
    endforeach()
    string(REGEX MATCH "peak channel 1: ([0-9.]+)" _ "${output}")
    if(CMAKE_MATCH_1 STREQUAL "")
        message(FATAL_ERROR "velto-host did not render through ${bundle}:\n${output}")
    endif()
    message("${bundle}: loaded and rendered")
endforeach()
message("package checked: ${deb} (${size} bytes)")
