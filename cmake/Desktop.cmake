# What a desktop needs to list and show the program: the desktop entry, the
# AppStream metadata and the application icon at the hicolor theme's sizes,
# drawn at build time from resources/desktop/<id>.svg. The build tree keeps
# them under share/ as the install does (share/applications, share/metainfo,
# share/icons/hicolor), so the CTests validate exactly what is installed.
set(duzoza_desktop_dir "${PROJECT_SOURCE_DIR}/resources/desktop")
set(duzoza_icon_svg "${duzoza_desktop_dir}/${DUZOZA_IDENTIFIER}.svg")
set(DUZOZA_DESKTOP_FILE "${PROJECT_BINARY_DIR}/share/applications/${DUZOZA_IDENTIFIER}.desktop")
set(DUZOZA_METAINFO_FILE "${PROJECT_BINARY_DIR}/share/metainfo/${DUZOZA_IDENTIFIER}.metainfo.xml")
set(DUZOZA_ICON_SIZES 16 24 32 48 64 128 256 512)

configure_file("${duzoza_desktop_dir}/${DUZOZA_IDENTIFIER}.desktop" "${DUZOZA_DESKTOP_FILE}" @ONLY)
configure_file("${duzoza_desktop_dir}/${DUZOZA_IDENTIFIER}.metainfo.xml" "${DUZOZA_METAINFO_FILE}" @ONLY)

set(duzoza_icon_files)
set(duzoza_hicolor "${PROJECT_BINARY_DIR}/share/icons/hicolor")
foreach(size IN LISTS DUZOZA_ICON_SIZES)
  set(png "${duzoza_hicolor}/${size}x${size}/apps/${DUZOZA_IDENTIFIER}.png")
  add_custom_command(
    OUTPUT "${png}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${duzoza_hicolor}/${size}x${size}/apps"
    COMMAND "${DUZOZA_RSVG_CONVERT}" --width ${size} --height ${size} --output "${png}" "${duzoza_icon_svg}"
    DEPENDS "${duzoza_icon_svg}"
    COMMENT "Drawing the ${size}x${size} application icon"
    VERBATIM)
  list(APPEND duzoza_icon_files "${png}")
  install(FILES "${png}" DESTINATION "share/icons/hicolor/${size}x${size}/apps")
endforeach()
set(scalable "${duzoza_hicolor}/scalable/apps/${DUZOZA_IDENTIFIER}.svg")
add_custom_command(
  OUTPUT "${scalable}"
  COMMAND ${CMAKE_COMMAND} -E copy "${duzoza_icon_svg}" "${scalable}"
  DEPENDS "${duzoza_icon_svg}"
  VERBATIM)
list(APPEND duzoza_icon_files "${scalable}")
add_custom_target(duzoza_icons ALL DEPENDS ${duzoza_icon_files})

install(FILES "${scalable}" DESTINATION share/icons/hicolor/scalable/apps)
install(FILES "${DUZOZA_DESKTOP_FILE}" DESTINATION share/applications)
install(FILES "${DUZOZA_METAINFO_FILE}" DESTINATION share/metainfo)
