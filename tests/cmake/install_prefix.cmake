# Installed as a player installs: `cmake --install` into a fresh prefix that
# the build never heard of, then the installed program's --help must name
# the sample configuration inside that prefix, and that file must be the
# sample of the source tree.
#
# cmake -DBUILD_DIR=... -DPREFIX=... -DSOURCE_DIR=... -P install_prefix.cmake

foreach(required BUILD_DIR PREFIX SOURCE_DIR)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "${required} is not given")
  endif()
endforeach()

file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
  RESULT_VARIABLE status OUTPUT_VARIABLE said ERROR_VARIABLE said)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed:\n${said}")
endif()

file(GLOB_RECURSE installed_programs ${PREFIX}/*/quenfor)
list(LENGTH installed_programs count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one installed quenfor under ${PREFIX}, found: ${installed_programs}")
endif()
execute_process(COMMAND ${installed_programs} --help RESULT_VARIABLE status OUTPUT_VARIABLE help ERROR_VARIABLE help)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the installed quenfor --help ended with ${status}:\n${help}")
endif()

# The sample's line: two blanks, then the path of a quenfor.cfg.
string(REGEX MATCH "\n  (/[^\n]*/quenfor\\.cfg)\n" line "${help}")
set(sample "${CMAKE_MATCH_1}")
if(sample STREQUAL "")
  message(FATAL_ERROR "--help names no sample configuration:\n${help}")
endif()
file(REAL_PATH ${sample} sample_real)
file(REAL_PATH ${PREFIX} prefix_real)
string(FIND "${sample_real}" "${prefix_real}/" at)
if(NOT at EQUAL 0 OR NOT EXISTS ${sample_real})
  message(FATAL_ERROR "--help names ${sample}, not an existing file under ${PREFIX}:\n${help}")
endif()
file(READ ${sample_real} installed_text HEX)
file(READ ${SOURCE_DIR}/examples/quenfor.cfg source_text HEX)
if(NOT installed_text STREQUAL source_text)
  message(FATAL_ERROR "${sample} is not the sample configuration of the source tree")
endif()
foreach(said_text "quenfor.cfg must be in the current directory" "CR LF" "script -q -f -a")
  string(FIND "${help}" "${said_text}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "--help does not say \"${said_text}\":\n${help}")
  endif()
endforeach()
file(REMOVE_RECURSE ${PREFIX})
message(STATUS "installed under ${PREFIX}; --help names ${sample}")
