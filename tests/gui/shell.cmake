add_executable(gui_shell_tests ShellTest.cpp SkinFilesTest.cpp QtTestMain.cpp)
target_link_libraries(gui_shell_tests PRIVATE lumora_shell Qt6::Test Qt6::DBus GTest::gtest)
target_compile_definitions(gui_shell_tests PRIVATE LUMORA_TEST_DATA_DIR="${LUMORA_DATA_DIR}")
gtest_discover_tests(gui_shell_tests TEST_PREFIX "gui.shell." DISCOVERY_TIMEOUT 60)

# Photographs of the window in its three skins on a real display.
add_executable(gui_window_shot WindowShot.cpp)
target_link_libraries(gui_window_shot PRIVATE lumora_shell Qt6::Test)
target_compile_definitions(gui_window_shot PRIVATE LUMORA_TEST_DATA_DIR="${LUMORA_DATA_DIR}")
find_program(XVFB_RUN xvfb-run)
if(XVFB_RUN)
  add_test(NAME gui.shell.ScreenshotUnderXvfb
    COMMAND ${XVFB_RUN} -a -s "-screen 0 1024x768x24 -wr"
            $<TARGET_FILE:gui_window_shot> ${CMAKE_CURRENT_BINARY_DIR}/window-skins.png --check)
  # xvfb-run -a picks a display number without a lock of its own: tests that
  # start X servers take turns.
  set_tests_properties(gui.shell.ScreenshotUnderXvfb PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=xcb" TIMEOUT 60 RESOURCE_LOCK xvfb)
endif()
