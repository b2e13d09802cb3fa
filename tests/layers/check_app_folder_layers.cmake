cmake_minimum_required(VERSION 3.20)

# Reads every '#include "app/<folder>/…"' in the folders of APP_DIR and fails when a folder includes
# another folder that its line of TABLE does not list. The table lists folders lowest first and a line
# may only name folders of earlier lines, so the allowed directions can never form a cycle. With
# PREFIX the folders are the rooms of one folder (PREFIX=app/widgets reads '#include "app/widgets/<room>/…"').
#
#   cmake -DAPP_DIR=<app folder> -DTABLE=<table file> [-DPREFIX=app/<folder>] -P check_app_folder_layers.cmake

if(NOT APP_DIR OR NOT TABLE)
  message(FATAL_ERROR "usage: cmake -DAPP_DIR=<app folder> -DTABLE=<table file> -P check_app_folder_layers.cmake")
endif()

if(NOT PREFIX)
  set(PREFIX "app")
endif()
if(NOT PREFIX MATCHES "^[a-z0-9_/]+$")
  message(FATAL_ERROR "PREFIX names folders: lower-case letters, digits, '_' and '/'")
endif()
set(_prefix_regex "${PREFIX}")

set(_problems 0)
include("${CMAKE_CURRENT_LIST_DIR}/read_layer_table.cmake")
read_layer_table("${TABLE}")

file(GLOB_RECURSE _sources RELATIVE "${APP_DIR}" "${APP_DIR}/*.h" "${APP_DIR}/*.cpp")
list(SORT _sources)
set(_unlisted "")
foreach(_source IN LISTS _sources)
  if(NOT _source MATCHES "^([^/]+)/")
    continue()
  endif()
  set(_from "${CMAKE_MATCH_1}")
  if(NOT _from IN_LIST _known AND NOT _from IN_LIST _unlisted)
    message("${PREFIX}/${_from}/ has no line in ${TABLE}")
    list(APPEND _unlisted "${_from}")
    math(EXPR _problems "${_problems} + 1")
  endif()
  file(STRINGS "${APP_DIR}/${_source}" _includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"${_prefix_regex}/[^/\"]+/")
  foreach(_include IN LISTS _includes)
    string(REGEX MATCH "\"${_prefix_regex}/([^/\"]+)/[^\"]*\"" _quoted "${_include}")
    set(_to "${CMAKE_MATCH_1}")
    if(_to STREQUAL _from OR "${_from}>${_to}" IN_LIST _allowed)
      continue()
    endif()
    message("${PREFIX}/${_source} includes ${_quoted}: ${_from} may not include ${_to}")
    math(EXPR _problems "${_problems} + 1")
  endforeach()
endforeach()

if(_problems GREATER 0)
  message(FATAL_ERROR "${_problems} include direction problem(s); the allowed directions are in ${TABLE}")
endif()
list(LENGTH _sources _count)
message(STATUS "${_count} files of ${APP_DIR} include only allowed folders")
