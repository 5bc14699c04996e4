# Warnings for our own code only; third-party headers come in as system headers.
function(duzoza_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# duzoza_library(NAME SOURCES ... DEPS ...): one library target per layer.
# Include paths are rooted at src/, so code writes #include "util/fs.hpp".
function(duzoza_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  duzoza_warnings(${name})
endfunction()

# duzoza_test(NAME SOURCES ... DEPS ...): a GoogleTest executable whose cases
# CTest discovers. Tests run with a private HOME/XDG tree (see tests/support).
function(duzoza_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} duzoza_test_support GTest::gmock GTest::gtest_main)
  duzoza_warnings(${name})
  # The limit only catches a hung test. It is generous because the sanitizer
  # build runs several times slower, and more so on a busy machine.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 600)
endfunction()
