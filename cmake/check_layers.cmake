# cmake -DSOURCE_DIR=<src> -P check_layers.cmake
#
# Reads every #include "area/..." under SOURCE_DIR and fails on any edge
# that cmake/layers.cmake does not allow, and on a file in an area the table
# does not know. A file the table names by itself (`area/stem`, e.g.
# settings/commands) is a layer of its own, both as includer and included. Run by CTest, so an upward include fails the tests.
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/layers.cmake")
get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)

file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*.cpp" "${SOURCE_DIR}/*.hpp" "${SOURCE_DIR}/*.in")
list(SORT sources)
set(violations "")
foreach(source IN LISTS sources)
  string(FIND "${source}" "/" slash)
  if(slash EQUAL -1)
    set(area main)
  else()
    string(SUBSTRING "${source}" 0 ${slash} area)
  endif()
  # A file with a layer of its own (`area/stem` in the table) is that layer.
  string(REGEX REPLACE "\\.[a-z.]+$" "" stem "${source}")
  if(DEFINED duzoza_layer_${stem})
    set(area "${stem}")
  endif()
  if(NOT DEFINED duzoza_layer_${area})
    string(APPEND violations "  ${source}: area `${area}` is not in the layer table\n")
    continue()
  endif()
  file(STRINGS "${SOURCE_DIR}/${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[A-Za-z0-9_]+/")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([A-Za-z0-9_]+)/.*$" "\\1" target "${line}")
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([A-Za-z0-9_/]+)\\.[a-z]+\".*$" "\\1" included "${line}")
    if(DEFINED duzoza_layer_${included})
      set(target "${included}")
    endif()
    if(target STREQUAL area OR target IN_LIST duzoza_layer_${area})
      continue()
    endif()
    string(STRIP "${line}" line)
    string(APPEND violations "  ${source}: ${area} -> ${target} (${line})\n")
  endforeach()
endforeach()

if(violations)
  message(FATAL_ERROR "includes that cross the layers (allowed edges: cmake/layers.cmake):\n${violations}")
endif()
list(LENGTH sources count)
message(STATUS "layering: ${count} files, every include follows the table")
