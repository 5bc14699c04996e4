# Warnings for our own code only; third-party headers come in as system headers.
function(duzoza_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# The include root of one area: <build>/include/<area>/<area> links to
# src/<area>, so code still writes #include "util/fs.hpp" while a library
# sees only the areas it links. The allowed edges between areas are checked
# by the layering test (cmake/check_layers.cmake).
function(duzoza_area_include_root area out)
  set(root "${PROJECT_BINARY_DIR}/include/${area}")
  if(NOT EXISTS "${root}/${area}")
    file(MAKE_DIRECTORY "${root}")
    file(CREATE_LINK "${PROJECT_SOURCE_DIR}/src/${area}" "${root}/${area}" SYMBOLIC)
  endif()
  set(${out} "${root}" PARENT_SCOPE)
endfunction()

# duzoza_library(NAME SOURCES ... DEPS ...): one library target of the area
# whose folder declares it; it exports that area's headers only.
function(duzoza_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  cmake_path(GET CMAKE_CURRENT_SOURCE_DIR FILENAME area)
  duzoza_area_include_root(${area} root)
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC "${root}")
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
