# A thread-sanitizer build instruments every memory access. Test programs that
# never start a second thread give it nothing to find, yet their long picture
# loops run tens of times slower for it. Such programs are built, with twins
# of the kernel libraries they exercise, without the instrumentation; the
# libraries themselves stay checked everywhere else.

# Defines <lib>_single_threaded: the same static library, uninstrumented in a
# thread-sanitizer build, and the library itself in every other build.
function(lumora_single_threaded_twin lib)
  set(twin ${lib}_single_threaded)
  if(NOT LUMORA_TSAN)
    add_library(${twin} ALIAS ${lib})
    return()
  endif()
  get_target_property(sources ${lib} SOURCES)
  get_target_property(source_dir ${lib} SOURCE_DIR)
  set(absolute_sources)
  foreach(source ${sources})
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir})
    list(APPEND absolute_sources ${source})
  endforeach()
  add_library(${twin} STATIC EXCLUDE_FROM_ALL ${absolute_sources})
  foreach(property INCLUDE_DIRECTORIES INTERFACE_INCLUDE_DIRECTORIES
                   COMPILE_DEFINITIONS INTERFACE_COMPILE_DEFINITIONS
                   COMPILE_OPTIONS POSITION_INDEPENDENT_CODE)
    get_target_property(value ${lib} ${property})
    if(value)
      set_target_properties(${twin} PROPERTIES ${property} "${value}")
    endif()
  endforeach()
  # Libraries that have twins of their own are swapped for them.
  foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
    get_target_property(value ${lib} ${property})
    if(value)
      set(mapped)
      foreach(item ${value})
        if(TARGET ${item}_single_threaded)
          set(item ${item}_single_threaded)
        endif()
        list(APPEND mapped ${item})
      endforeach()
      set_target_properties(${twin} PROPERTIES ${property} "${mapped}")
    endif()
  endforeach()
  target_compile_options(${twin} PRIVATE -fno-sanitize=thread)
endfunction()

# Builds the code of a test program that never starts a second thread without
# the thread sanitizer's instrumentation (its runtime is still linked).
function(lumora_single_threaded_test target)
  if(LUMORA_TSAN)
    target_compile_options(${target} PRIVATE -fno-sanitize=thread)
  endif()
endfunction()
