# The Debian package (CPack's DEB generator): the VST3 and LV2 plug-ins in the system folders, each with the web
# view helper beside its binary, the Standalone app as velto-rivo, its desktop entry, icons, AppStream metainfo,
# the kit files' MIME type, a manual page, and the notices and copyright under /usr/share/doc/velto-rivo.
#
#   cmake --build build --target velto_package     # writes build/packages/velto-rivo_VERSION_amd64.deb

find_program(VELTO_RSVG_CONVERT rsvg-convert REQUIRED)
find_program(VELTO_GZIP gzip REQUIRED)

set(VELTO_PACKAGING_SOURCE "${PROJECT_SOURCE_DIR}/resources/packaging")
set(VELTO_PACKAGING_DIR "${CMAKE_BINARY_DIR}/packaging")
set(VELTO_PACKAGE_OUTPUT_DIR "${CMAKE_BINARY_DIR}/packages")
set(VELTO_APP_ID com.tolvimar.VeltoRivo)
set(VELTO_RELEASE_DATE 2026-12-15)
set(VELTO_ICON_SIZES 16 24 32 48 64 128 256 512)
file(MAKE_DIRECTORY "${VELTO_PACKAGING_DIR}")

# Generated files: the metainfo with the version, the manual page and the changelog compressed as Debian
# ships them (gzip -9n: no name or time stamp, so a rebuild gives the same bytes), and the PNG icons drawn from
# the SVG.
configure_file("${VELTO_PACKAGING_SOURCE}/${VELTO_APP_ID}.metainfo.xml"
    "${VELTO_PACKAGING_DIR}/${VELTO_APP_ID}.metainfo.xml" @ONLY)
configure_file("${VELTO_PACKAGING_SOURCE}/velto-rivo.1" "${VELTO_PACKAGING_DIR}/velto-rivo.1" @ONLY)
configure_file("${VELTO_PACKAGING_SOURCE}/changelog" "${VELTO_PACKAGING_DIR}/changelog" @ONLY)
set(velto_packaging_outputs)
foreach(name velto-rivo.1 changelog)
    add_custom_command(OUTPUT "${VELTO_PACKAGING_DIR}/${name}.gz"
        COMMAND "${VELTO_GZIP}" -9nkf "${VELTO_PACKAGING_DIR}/${name}"
        DEPENDS "${VELTO_PACKAGING_DIR}/${name}"
        VERBATIM)
    list(APPEND velto_packaging_outputs "${VELTO_PACKAGING_DIR}/${name}.gz")
endforeach()
foreach(size ${VELTO_ICON_SIZES})
    set(icon "${VELTO_PACKAGING_DIR}/icons/${size}x${size}/velto-rivo.png")
    add_custom_command(OUTPUT "${icon}"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${VELTO_PACKAGING_DIR}/icons/${size}x${size}"
        COMMAND "${VELTO_RSVG_CONVERT}" -w ${size} -h ${size} -o "${icon}" "${VELTO_PACKAGING_SOURCE}/velto-rivo.svg"
        DEPENDS "${VELTO_PACKAGING_SOURCE}/velto-rivo.svg"
        VERBATIM)
    list(APPEND velto_packaging_outputs "${icon}")
endforeach()
add_custom_target(velto_packaging_files ALL DEPENDS ${velto_packaging_outputs})

# Where the build puts each format (the artefact paths hold the configuration as a generator expression).
get_target_property(velto_pkg_vst3_binary_dir VeltoPads_VST3 LIBRARY_OUTPUT_DIRECTORY)
get_filename_component(velto_pkg_vst3_contents "${velto_pkg_vst3_binary_dir}" DIRECTORY)
get_target_property(velto_pkg_standalone_dir VeltoPads_Standalone RUNTIME_OUTPUT_DIRECTORY)

set(velto_vst3_destination "lib/vst3/Velto Rivo.vst3/Contents")
set(velto_lv2_destination "lib/lv2/velto-rivo.lv2")
set(velto_app_destination "lib/velto-rivo")

# The VST3 bundle: the binary and the helper in Contents/x86_64-linux, the notices in Contents/Resources.
install(FILES "$<TARGET_FILE:VeltoPads_VST3>" DESTINATION "${velto_vst3_destination}/x86_64-linux")
install(PROGRAMS "$<TARGET_FILE:velto-webview>" DESTINATION "${velto_vst3_destination}/x86_64-linux")
install(FILES "${velto_pkg_vst3_contents}/Resources/THIRD-PARTY-NOTICES.txt"
    DESTINATION "${velto_vst3_destination}/Resources")

# The LV2 bundle: the binary, the helper and the .ttl files the build generated, the notices in Resources.
install(FILES "$<TARGET_FILE:VeltoPads_LV2>" "${VELTO_LV2_BUNDLE}/manifest.ttl" "${VELTO_LV2_BUNDLE}/dsp.ttl"
    "${VELTO_LV2_BUNDLE}/ui.ttl" DESTINATION "${velto_lv2_destination}")
install(PROGRAMS "$<TARGET_FILE:velto-webview>" DESTINATION "${velto_lv2_destination}")
install(FILES "${VELTO_NOTICES}" DESTINATION "${velto_lv2_destination}/Resources")

# The Standalone app beside its helper and notices in lib/velto-rivo; bin/velto-rivo starts it.
install(PROGRAMS "$<TARGET_FILE:VeltoPads_Standalone>" DESTINATION "${velto_app_destination}" RENAME velto-rivo)
install(PROGRAMS "$<TARGET_FILE:velto-webview>" DESTINATION "${velto_app_destination}")
install(FILES "${VELTO_NOTICES}" DESTINATION "${velto_app_destination}/Resources")
install(PROGRAMS "${VELTO_PACKAGING_SOURCE}/velto-rivo" DESTINATION bin)

# The desktop: the entry, the icons, the metainfo, the kit files' MIME type and the manual page.
install(FILES "${VELTO_PACKAGING_SOURCE}/${VELTO_APP_ID}.desktop" DESTINATION share/applications)
install(FILES "${VELTO_PACKAGING_SOURCE}/velto-rivo.svg" DESTINATION share/icons/hicolor/scalable/apps)
foreach(size ${VELTO_ICON_SIZES})
    install(FILES "${VELTO_PACKAGING_DIR}/icons/${size}x${size}/velto-rivo.png"
        DESTINATION "share/icons/hicolor/${size}x${size}/apps")
endforeach()
install(FILES "${VELTO_PACKAGING_DIR}/${VELTO_APP_ID}.metainfo.xml" DESTINATION share/metainfo)
install(FILES "${VELTO_PACKAGING_SOURCE}/velto-rivo-mime.xml" DESTINATION share/mime/packages
    RENAME velto-rivo.xml)
install(FILES "${VELTO_PACKAGING_DIR}/velto-rivo.1.gz" DESTINATION share/man/man1)
install(FILES "${VELTO_PACKAGING_SOURCE}/copyright" "${VELTO_PACKAGING_DIR}/changelog.gz" "${VELTO_NOTICES}"
    DESTINATION share/doc/velto-rivo)

# Debian ships binaries stripped of their symbols (as dh_strip does); only the installed copies are stripped.
install(CODE [[
    file(GLOB_RECURSE velto_installed LIST_DIRECTORIES false "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/*")
    foreach(file IN LISTS velto_installed)
        if(file MATCHES "\\.so$" OR file MATCHES "/velto-webview$" OR file MATCHES "/velto-rivo/velto-rivo$")
            execute_process(COMMAND strip --strip-unneeded --remove-section=.comment --remove-section=.note
                "${file}" RESULT_VARIABLE stripped)
            if(NOT stripped EQUAL 0)
                message(FATAL_ERROR "Could not strip ${file}")
            endif()
        endif()
    endforeach()
]])

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velto-rivo)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR Tolvimar)
set(CPACK_PACKAGE_CONTACT "Tolvimar <packages@tolvimar.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "eight-pad sample player (VST3, LV2 and Standalone)")
# The long description (CPack puts the summary above it and marks the empty line as Debian's paragraph break).
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Velto! Rivo plays eight pads of samples from MIDI notes, with volume, pan,
mute, solo and a voice mode for each pad; every mixer control is a
host-automatable parameter, and new sounds for a pad can be generated from
a text prompt.

This package holds the VST3 plug-in, the LV2 plug-in and the Standalone app
(velto-rivo), which opens .veltokit kit files.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_OUTPUT_FILE_PREFIX "${VELTO_PACKAGE_OUTPUT_DIR}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://tolvimar.example/velto-rivo")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The editor opens pages and folders with xdg-open; the account's key is kept by the desktop's Secret Service.
# Its file dialogs are the desktop portal's where the desktop runs one, else zenity's or kdialog's.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, zenity | kdialog")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gnome-keyring")
set(CPACK_THREADS 0)
include(CPack)

add_custom_target(velto_package
    COMMAND "${CMAKE_CPACK_COMMAND}" -G DEB --config "${CMAKE_BINARY_DIR}/CPackConfig.cmake"
    WORKING_DIRECTORY "${CMAKE_BINARY_DIR}"
    COMMENT "Building the Debian package"
    VERBATIM)
add_dependencies(velto_package VeltoPads_VST3 VeltoPads_LV2 VeltoPads_Standalone velto-webview
    velto_packaging_files)
