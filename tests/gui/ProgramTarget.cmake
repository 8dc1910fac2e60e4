# What scripts/run.sh builds: the program, every module it loads at run time
# and its data, and no test or benchmark.
#   cmake -DBUILD=<build dir> -DNINJA=<ninja> -DMODULES=<a;b> -P ProgramTarget.cmake
execute_process(COMMAND ${NINJA} -C ${BUILD} -t inputs lumora_program
  OUTPUT_VARIABLE inputs RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "no target lumora_program")
endif()
string(REPLACE "\n" ";" inputs "${inputs}")
foreach(needed gui/shell/CMakeFiles/Lumora.dir/main.cpp.o lib/lumora/libLumoraU.so lib/lumora/libLumoraPlatform.so ${MODULES})
  list(FIND inputs ${needed} at)
  if(at EQUAL -1)
    message(FATAL_ERROR "lumora_program does not build ${needed}")
  endif()
endforeach()
foreach(input ${inputs})
  if(input MATCHES "(_tests?$|_soak$|^bin/(bench|gui_)|/tests/|/bench/|gtest)")
    message(FATAL_ERROR "lumora_program builds ${input}")
  endif()
endforeach()
list(FILTER inputs INCLUDE REGEX "stamp$")
message(STATUS "data: ${inputs}")
