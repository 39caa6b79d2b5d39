# The web view platform layer: velto::WebView and the sample drag source on it in the shared code, the
# velto-webview helper (GTK 3 and WebKitGTK 4.1, linked by the helper alone), its copies inside the VST3 bundle
# and beside the Standalone app, and the web view tests.

set(VELTO_WEBVIEW_SOURCES "${PROJECT_SOURCE_DIR}/source/editor/WebView.cpp"
    "${PROJECT_SOURCE_DIR}/source/editor/WebViewMessages.cpp"
    "${PROJECT_SOURCE_DIR}/source/editor/HelperConnection.cpp"
    "${PROJECT_SOURCE_DIR}/source/editor/SampleDragSource.cpp"
    "${PROJECT_SOURCE_DIR}/source/editor/DisplayConnection.cpp"
    "${PROJECT_SOURCE_DIR}/source/editor/DesktopFileDialog.cpp")
target_sources(VeltoPads PRIVATE ${VELTO_WEBVIEW_SOURCES})
set_source_files_properties(${VELTO_WEBVIEW_SOURCES} PROPERTIES COMPILE_OPTIONS "${VELTO_WARNING_FLAGS}")
target_link_libraries(VeltoPads PRIVATE juce::juce_gui_extra)

pkg_check_modules(VELTO_WEBKIT REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 json-glib-1.0 x11)

set(VELTO_WEBVIEW_DIR "${CMAKE_BINARY_DIR}/webview")
add_executable(velto-webview webview/velto_webview.cpp webview/Channel.cpp webview/Dispatch.cpp
    webview/DragSource.cpp webview/DropTarget.cpp webview/Keyboard.cpp webview/PointerInput.cpp
    webview/Process.cpp webview/Resources.cpp webview/Scripts.cpp webview/Views.cpp webview/Visibility.cpp
    webview/XWindows.cpp)
target_link_libraries(velto-webview PRIVATE PkgConfig::VELTO_WEBKIT)
target_compile_options(velto-webview PRIVATE -Wall -Wextra -Wshadow -Wconversion -Wno-sign-conversion
    -Wno-deprecated-declarations)
set_target_properties(velto-webview PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${VELTO_WEBVIEW_DIR}")

# The helper travels with each plug-in format: beside the VST3 binary (Contents/x86_64-linux), beside the LV2
# binary (the bundle's top folder) and beside the Standalone executable. The copy step runs before every build of either format (it copies only what changed), so a
# rebuilt helper reaches both even when the format itself did not need relinking.
get_target_property(velto_vst3_binary_dir VeltoPads_VST3 LIBRARY_OUTPUT_DIRECTORY)
get_target_property(velto_standalone_dir VeltoPads_Standalone RUNTIME_OUTPUT_DIRECTORY)
add_custom_target(velto_webview_copies
    COMMAND ${CMAKE_COMMAND} -E make_directory "${velto_vst3_binary_dir}" "${velto_standalone_dir}"
        "${VELTO_LV2_BUNDLE}"
    COMMAND ${CMAKE_COMMAND} -E copy_if_different "$<TARGET_FILE:velto-webview>" "${velto_vst3_binary_dir}"
    COMMAND ${CMAKE_COMMAND} -E copy_if_different "$<TARGET_FILE:velto-webview>" "${VELTO_LV2_BUNDLE}"
    COMMAND ${CMAKE_COMMAND} -E copy_if_different "$<TARGET_FILE:velto-webview>" "${velto_standalone_dir}"
    VERBATIM)
add_dependencies(velto_webview_copies velto-webview)
add_dependencies(VeltoPads_VST3 velto_webview_copies)
add_dependencies(VeltoPads_LV2 velto_webview_copies)
add_dependencies(VeltoPads_Standalone velto_webview_copies)

if(VELTO_BUILD_TESTS)
    enable_testing()
    find_package(GTest REQUIRED)
    find_package(X11 REQUIRED)
    pkg_check_modules(VELTO_GTK_ONLY REQUIRED IMPORTED_TARGET gtk+-3.0)

    # Test programs: a stand-in helper that misbehaves on purpose, and a GTK window that accepts file drops.
    add_executable(velto_webview_fake_helper tests/webview/FakeHelper.cpp)
    target_include_directories(velto_webview_fake_helper PRIVATE "${PROJECT_SOURCE_DIR}/webview")
    add_executable(velto_webview_drop_target tests/webview/DropTarget.cpp)
    target_link_libraries(velto_webview_drop_target PRIVATE PkgConfig::VELTO_GTK_ONLY)
    target_compile_options(velto_webview_drop_target PRIVATE -Wno-deprecated-declarations)
    add_executable(velto_webview_drag_source tests/webview/DragSource.cpp)
    target_link_libraries(velto_webview_drag_source PRIVATE PkgConfig::VELTO_GTK_ONLY)
    target_compile_options(velto_webview_drag_source PRIVATE -Wno-deprecated-declarations)

    # What the web view and editor tests share: the message loop, child processes, XTest input and the screen.
    add_library(velto_display_test_support STATIC tests/support/EditorTestSupport.cpp)
    target_include_directories(velto_display_test_support PUBLIC "${PROJECT_SOURCE_DIR}/tests/support")
    target_link_libraries(velto_display_test_support PUBLIC velto_core velto_screen_grab GTest::gtest X11::X11 X11::Xtst X11::Xfixes)
    target_compile_definitions(velto_display_test_support PRIVATE
        "VELTO_DRAG_SOURCE=\"$<TARGET_FILE:velto_webview_drag_source>\"")

    # Lives beside the helper, so the view finds it the way the plug-in does: next to its own binary.
    add_executable(velto_webview_tests tests/WebViewTests.cpp)
    target_link_libraries(velto_webview_tests PRIVATE velto_display_test_support velto_service_support GTest::gtest)
    target_include_directories(velto_webview_tests PRIVATE "${PROJECT_SOURCE_DIR}/webview")
    target_compile_definitions(velto_webview_tests PRIVATE
        "VELTO_FAKE_HELPER=\"$<TARGET_FILE:velto_webview_fake_helper>\""
        "VELTO_DROP_TARGET=\"$<TARGET_FILE:velto_webview_drop_target>\""
        "VELTO_DRAG_SOURCE=\"$<TARGET_FILE:velto_webview_drag_source>\"")
    set_target_properties(velto_webview_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${VELTO_WEBVIEW_DIR}")
    add_dependencies(velto_webview_tests velto-webview velto_webview_fake_helper velto_webview_drop_target
        velto_webview_drag_source)

    # The editor window with the real helper and page; beside the helper for the same reason. It also opens the
    # built VST3's editor through the host tool, drags a sample out of the editor to the drop target, runs a
    # producer's whole session against the service emulator, and renders a session holding the producer's own
    # dropped and trimmed sound through the host tool; the LV2's editor opens through the host tool too.
    add_executable(velto_editor_tests tests/EditorTests.cpp tests/EditorLifecycleTests.cpp tests/JourneyTests.cpp
    tests/ShellTests.cpp)
    # GIO: a stand-in for the desktop portal on a private session bus.
    pkg_check_modules(VELTO_GIO REQUIRED IMPORTED_TARGET gio-2.0)
    target_link_libraries(velto_editor_tests PRIVATE velto_test_support velto_display_test_support PkgConfig::VELTO_GIO)
    get_target_property(velto_editor_vst3_binary VeltoPads_VST3 JUCE_PLUGIN_ARTEFACT_FILE)
    target_compile_definitions(velto_editor_tests PRIVATE
        "VELTO_HOST_TOOL=\"$<TARGET_FILE:velto-host>\""
        "VELTO_VST3_BUNDLE=\"${velto_editor_vst3_binary}\""
        "VELTO_LV2_BUNDLE=\"${VELTO_LV2_BUNDLE}\""
        "VELTO_SCREENSHOT_DIR=\"${CMAKE_BINARY_DIR}/screenshots\""
        "VELTO_DROP_TARGET=\"$<TARGET_FILE:velto_webview_drop_target>\""
        "VELTO_DRAG_SOURCE=\"$<TARGET_FILE:velto_webview_drag_source>\"")
    set_target_properties(velto_editor_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${VELTO_WEBVIEW_DIR}")
    add_dependencies(velto_editor_tests velto-webview velto-host VeltoPads_VST3 VeltoPads_LV2 velto_webview_drop_target
        velto_webview_drag_source)

    include(GoogleTest)
    # One display is shared by these tests (pointer, screen contents), so they never run in parallel.
    gtest_discover_tests(velto_webview_tests DISCOVERY_TIMEOUT 60 PROPERTIES RESOURCE_LOCK velto_display)
    gtest_discover_tests(velto_editor_tests DISCOVERY_TIMEOUT 60 PROPERTIES RESOURCE_LOCK velto_display)
endif()
