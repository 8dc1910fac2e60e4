add_executable(gui_shell_tests ShellTest.cpp SkinFilesTest.cpp FramesLibraryTest.cpp
  PanelsTest.cpp DetectPanelTest.cpp AppTest.cpp InspectorTest.cpp TranslationsTest.cpp
  QtTestMain.cpp)
lumora_qt_precompiled(gui_shell_tests)
target_link_libraries(gui_shell_tests PRIVATE lumora_app lumora_shared LumoraPlatformQt Qt6::Test Qt6::DBus GTest::gtest)
# The inspector's tests show the effect filter's real pages.
add_dependencies(gui_shell_tests Prismo PrismoPages lumora_translations)
target_compile_definitions(gui_shell_tests PRIVATE LUMORA_TEST_DATA_DIR="${LUMORA_DATA_DIR}"
  LUMORA_TEST_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/data")
gtest_discover_tests(gui_shell_tests TEST_PREFIX "gui.shell." DISCOVERY_TIMEOUT 60)

# The shipped frames, read back through the filter's own loaders.
if(TARGET prismo_overlay)
  add_executable(gui_frame_assets_tests FrameAssetsTest.cpp)
  target_link_libraries(gui_frame_assets_tests PRIVATE prismo_overlay Qt6::Gui GTest::gtest)
  target_compile_definitions(gui_frame_assets_tests PRIVATE LUMORA_TEST_DATA_DIR="${LUMORA_DATA_DIR}")
  add_dependencies(gui_frame_assets_tests lumora_frames)
  gtest_discover_tests(gui_frame_assets_tests TEST_PREFIX "gui.frames." DISCOVERY_TIMEOUT 60)
endif()

# A copy of the program that closes its device chooser with the close box.
add_executable(gui_chooser_close ChooserClose.cpp)
target_link_libraries(gui_chooser_close PRIVATE lumora_app)

# Photographs of the window in its three skins on a real display.
add_executable(gui_window_shot WindowShot.cpp)
target_link_libraries(gui_window_shot PRIVATE lumora_panels Qt6::Test)
add_dependencies(gui_window_shot lumora_translations)
target_compile_definitions(gui_window_shot PRIVATE LUMORA_TEST_DATA_DIR="${LUMORA_DATA_DIR}")
find_program(XVFB_RUN xvfb-run)
if(XVFB_RUN)
  # In Chinese through LANG, in English through LC_ALL over a Chinese LANG.
  add_test(NAME gui.shell.ScreenshotUnderXvfb
    COMMAND ${XVFB_RUN} -a -s "-screen 0 1024x768x24 -wr"
            $<TARGET_FILE:gui_window_shot> ${CMAKE_CURRENT_BINARY_DIR}/window-skins.png --check zh)
  add_test(NAME gui.shell.ScreenshotUnderXvfbInEnglish
    COMMAND ${XVFB_RUN} -a -s "-screen 0 1024x768x24 -wr"
            $<TARGET_FILE:gui_window_shot> ${CMAKE_CURRENT_BINARY_DIR}/window-skins-en.png --check en)
  # xvfb-run -a picks a display number without a lock of its own: tests that
  # start X servers take turns.
  set_tests_properties(gui.shell.ScreenshotUnderXvfb PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=xcb;LANGUAGE=;LC_ALL=;LC_MESSAGES=;LANG=zh_CN.UTF-8"
    TIMEOUT 60 RESOURCE_LOCK xvfb)
  set_tests_properties(gui.shell.ScreenshotUnderXvfbInEnglish PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=xcb;LANGUAGE=;LC_MESSAGES=;LANG=zh_CN.UTF-8;LC_ALL=en_US.UTF-8"
    TIMEOUT 60 RESOURCE_LOCK xvfb)
endif()

# The whole program on the graph manager and the built-in test camera, on a
# real display: frames and effects chosen through the window change the
# pictures that reach the preview.
if(TARGET Lumora AND XVFB_RUN)
  add_executable(gui_end_to_end EndToEnd.cpp ../../gui/shell/LumoraUGraphApi.cpp)
  target_link_libraries(gui_end_to_end PRIVATE lumora_app LumoraU lumora_shared
                        PkgConfig::FFMPEG Qt6::Test)
  target_compile_definitions(gui_end_to_end PRIVATE LUMORA_TEST_DATA_DIR="${LUMORA_DATA_DIR}")
  add_dependencies(gui_end_to_end Lumora)
  add_test(NAME gui.shell.EndToEndUnderXvfb
    COMMAND ${XVFB_RUN} -a -s "-screen 0 1024x768x24 -wr"
            $<TARGET_FILE:gui_end_to_end> ${CMAKE_CURRENT_BINARY_DIR}/end-to-end
            $<TARGET_FILE:Lumora>)
  set_tests_properties(gui.shell.EndToEndUnderXvfb PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=xcb;LUMORA_TEST_PATTERN_UNPACED=1" TIMEOUT 120 RESOURCE_LOCK xvfb)
  find_program(FFMPEG_PROGRAM ffmpeg)
  if(NOT FFMPEG_PROGRAM)
    message(WARNING "the end-to-end test needs the ffmpeg program for its clips")
  endif()
endif()

# scripts/run.sh builds only what the program needs.
if(TARGET lumora_program AND CMAKE_GENERATOR STREQUAL "Ninja")
  get_property(runtime_modules GLOBAL PROPERTY LUMORA_RUNTIME_MODULES)
  set(module_files)
  foreach(m ${runtime_modules})
    list(APPEND module_files lib/lumora/$<TARGET_FILE_NAME:${m}>)
  endforeach()
  add_test(NAME gui.shell.RunBuildsOnlyTheProgram
    COMMAND ${CMAKE_COMMAND} -DBUILD=${CMAKE_BINARY_DIR} -DNINJA=${CMAKE_MAKE_PROGRAM}
            "-DMODULES=${module_files}" -P ${CMAKE_CURRENT_SOURCE_DIR}/ProgramTarget.cmake)
endif()

# Every translatable text of the program has its English translation.
if(LUMORA_LUPDATE)
  add_test(NAME gui.shell.EveryTextHasItsEnglishTranslation
    COMMAND ${CMAKE_COMMAND} -DLUPDATE=${LUMORA_LUPDATE}
            -DTS=${PROJECT_SOURCE_DIR}/gui/translations/lumora_en.ts
            -DSOURCES=${PROJECT_SOURCE_DIR}/gui -DWORK=${CMAKE_CURRENT_BINARY_DIR}/translations
            -P ${CMAKE_CURRENT_SOURCE_DIR}/TranslationsCover.cmake)
endif()
