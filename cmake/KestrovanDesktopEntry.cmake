# Run by `cmake --install`: writes the desktop entry with the launcher's installed path, so the
# desktop's application menu lists the editor and "Open With" hands it a video. Expects
# KESTROVAN_DESKTOP_TEMPLATE to name the entry's template.
set(_prefix "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(KESTROVAN_LAUNCHER "${CMAKE_INSTALL_PREFIX}/bin/kestrovan")
configure_file("${KESTROVAN_DESKTOP_TEMPLATE}" "${_prefix}/share/applications/kestrovan.desktop" @ONLY)
message(STATUS "Installing: ${_prefix}/share/applications/kestrovan.desktop")
# The desktop reads new entries and icons at once where its caches are refreshed; both tools are optional.
find_program(_update_desktop update-desktop-database)
if(_update_desktop AND NOT DEFINED ENV{DESTDIR})
  execute_process(COMMAND "${_update_desktop}" -q "${_prefix}/share/applications" RESULT_VARIABLE _ignored)
endif()
find_program(_update_icons gtk-update-icon-cache)
if(_update_icons AND NOT DEFINED ENV{DESTDIR} AND EXISTS "${_prefix}/share/icons/hicolor/index.theme")
  execute_process(COMMAND "${_update_icons}" -q -t "${_prefix}/share/icons/hicolor" RESULT_VARIABLE _ignored)
endif()
