# The build for playing, as a player without GoogleTest makes it: a
# configure of its own with GoogleTest out of reach, then the default build.
# It must give the program, say that the tests are off, and build neither
# the tests nor the benchmarks.
#
# cmake -DSOURCE_DIR=... -DBUILD_DIR=... [-DBUILD_TYPE=...] [-DCXX_COMPILER=...]
#       -P without_googletest.cmake

foreach(required SOURCE_DIR BUILD_DIR)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "${required} is not given")
  endif()
endforeach()

set(configure ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BUILD_DIR} -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON)
if(BUILD_TYPE)
  list(APPEND configure -DCMAKE_BUILD_TYPE=${BUILD_TYPE})
endif()
if(CXX_COMPILER)
  list(APPEND configure -DCMAKE_CXX_COMPILER=${CXX_COMPILER})
endif()
execute_process(COMMAND ${configure} RESULT_VARIABLE status OUTPUT_VARIABLE said ERROR_VARIABLE said)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "configure without GoogleTest failed:\n${said}")
endif()
if(NOT said MATCHES "the tests are off")
  message(FATAL_ERROR "configure without GoogleTest did not say that the tests are off:\n${said}")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} -j2
  RESULT_VARIABLE status OUTPUT_VARIABLE said ERROR_VARIABLE said)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "build without GoogleTest failed:\n${said}")
endif()

execute_process(COMMAND ${BUILD_DIR}/quenfor --version RESULT_VARIABLE status OUTPUT_VARIABLE said)
if(NOT status EQUAL 0 OR NOT said MATCHES "^Quenfor v1.02")
  message(FATAL_ERROR "the program built without GoogleTest does not run: status ${status}, output:\n${said}")
endif()
foreach(unwanted quenfor_tests filter_pass_bench)
  if(EXISTS ${BUILD_DIR}/${unwanted})
    message(FATAL_ERROR "the default build made ${unwanted}")
  endif()
endforeach()
