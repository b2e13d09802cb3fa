# Run by `cmake --install`: writes the desktop entry with the launcher's installed path, so the
# desktop's application menu lists the editor and "Open With" hands it a video. Expects
# KESTROVAN_DESKTOP_TEMPLATE to name the entry's template.
set(_prefix "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(_launcher "${CMAKE_INSTALL_PREFIX}/bin/kestrovan")
# A line break cannot be written in a desktop entry's value at all. A % would have to be written %%
# (else it is a field code), but GLib looks for the program under its path before it reads %% back
# as %, so such an entry is not even listed. CMake itself writes a backslash in an install path as
# a folder separator, so the launcher would not be where the entry says. These are refused before
# anything is written.
if(_launcher MATCHES "[\r\n]")
  message(FATAL_ERROR "Cannot install the desktop entry: the install prefix holds a line break. Choose another prefix.")
endif()
if(_launcher MATCHES "\\\\")
  message(FATAL_ERROR "Cannot install the desktop entry: the install prefix holds a backslash, which the install "
                      "writes as a folder separator. Choose another prefix.")
endif()
if(_launcher MATCHES "%")
  message(FATAL_ERROR "Cannot install the desktop entry: the install prefix holds a %, which desktops read as a "
                      "file placeholder. Choose another prefix.")
endif()
# Exec holds the launcher as one double-quoted argument: a backslash goes before " ` and $ inside
# it, and every backslash is then doubled once more for the value's own escapes (which are read
# first). TryExec is a plain value with no backslash left to escape.
set(_exec "${_launcher}")
string(REPLACE "\"" "\\\"" _exec "${_exec}")
string(REPLACE "`" "\\`" _exec "${_exec}")
string(REPLACE "$" "\\$" _exec "${_exec}")
string(REPLACE "\\" "\\\\" _exec "${_exec}")
set(KESTROVAN_LAUNCHER_EXEC "${_exec}")
set(KESTROVAN_LAUNCHER_TRYEXEC "${_launcher}")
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
