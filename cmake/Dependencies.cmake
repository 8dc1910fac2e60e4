# Every outside library the project uses is found here, once, as an imported
# target. Folders link these targets and never search on their own.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil libswscale libswresample)
pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
pkg_check_modules(ZLIB_PC REQUIRED IMPORTED_TARGET zlib)
pkg_check_modules(LZMA REQUIRED IMPORTED_TARGET liblzma)
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse-simple libpulse)
pkg_check_modules(ALSA REQUIRED IMPORTED_TARGET alsa)
pkg_check_modules(PIPEWIRE REQUIRED IMPORTED_TARGET libpipewire-0.3)

# The OpenCV -dev packages we install carry no CMake config.
find_path(OPENCV_INCLUDE_DIR opencv2/objdetect.hpp PATH_SUFFIXES opencv4)
find_library(OPENCV_CORE_LIB opencv_core)
find_library(OPENCV_IMGPROC_LIB opencv_imgproc)
find_library(OPENCV_OBJDETECT_LIB opencv_objdetect)
if(OPENCV_INCLUDE_DIR AND OPENCV_CORE_LIB AND OPENCV_IMGPROC_LIB AND OPENCV_OBJDETECT_LIB)
  add_library(lumora_opencv INTERFACE)
  target_include_directories(lumora_opencv SYSTEM INTERFACE ${OPENCV_INCLUDE_DIR})
  target_link_libraries(lumora_opencv INTERFACE ${OPENCV_OBJDETECT_LIB} ${OPENCV_IMGPROC_LIB} ${OPENCV_CORE_LIB})
endif()
find_file(LUMORA_FACE_CASCADE haarcascade_frontalface_alt2.xml
  PATHS /usr/share/opencv4/haarcascades /usr/share/opencv/haarcascades)

find_path(AGG_INCLUDE_DIR agg_basics.h PATH_SUFFIXES agg2)
find_library(AGG_LIB agg)
# The modules are shared objects: they link the position-independent build.
find_library(AGG_PIC_LIB agg_pic)

find_package(GTest REQUIRED)
find_package(benchmark QUIET)

if(LUMORA_GUI)
  find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets DBus Test)
endif()

# Adds every direct child folder of the current source folder that has a CMakeLists.txt.
function(lumora_add_child_dirs)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  list(SORT children)
  foreach(list ${children})
    get_filename_component(dir ${list} DIRECTORY)
    add_subdirectory(${dir})
  endforeach()
endfunction()
