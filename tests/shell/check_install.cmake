# Installs the build into a scratch prefix, as `make install` does, and
# checks that the desktop finds the program there: the entry (naming the
# program, its icon and its window class), the metadata and every icon size.
set(prefix "${BUILD_DIR}/install-check")
file(REMOVE_RECURSE "${prefix}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}"
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()

set(expected
  "bin/duzoza-agents"
  "share/applications/${IDENTIFIER}.desktop"
  "share/metainfo/${IDENTIFIER}.metainfo.xml"
  "share/icons/hicolor/scalable/apps/${IDENTIFIER}.svg")
foreach(size IN LISTS SIZES)
  list(APPEND expected "share/icons/hicolor/${size}x${size}/apps/${IDENTIFIER}.png")
endforeach()
foreach(file IN LISTS expected)
  if(NOT EXISTS "${prefix}/${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
# The desktop's files are not the program's resources.
if(EXISTS "${prefix}/share/duzoza-agents/resources/desktop")
  message(FATAL_ERROR "the desktop files were installed among the program's resources too")
endif()

file(READ "${prefix}/share/applications/${IDENTIFIER}.desktop" entry)
foreach(line "Exec=duzoza-agents" "Icon=${IDENTIFIER}" "StartupWMClass=${WM_CLASS}" "Categories=Development;Utility;")
  string(FIND "${entry}" "\n${line}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the desktop entry lacks the line ${line}")
  endif()
endforeach()
file(REMOVE_RECURSE "${prefix}")
