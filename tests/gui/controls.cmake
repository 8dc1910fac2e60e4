add_executable(gui_controls_tests ControlsTest.cpp QtTestMain.cpp)
lumora_qt_precompiled(gui_controls_tests)
target_link_libraries(gui_controls_tests PRIVATE lumora_controls Qt6::Test GTest::gtest)
gtest_discover_tests(gui_controls_tests TEST_PREFIX "gui.controls." DISCOVERY_TIMEOUT 60)
