add_executable(gui_shell_tests ShellTest.cpp QtTestMain.cpp)
target_link_libraries(gui_shell_tests PRIVATE lumora_shell Qt6::Test Qt6::DBus GTest::gtest)
target_compile_definitions(gui_shell_tests PRIVATE LUMORA_TEST_DATA_DIR="${LUMORA_DATA_DIR}")
gtest_discover_tests(gui_shell_tests TEST_PREFIX "gui.shell." DISCOVERY_TIMEOUT 60)
