# The folders of app/ include each other only in the directions app_folder_layers.txt allows.
set(_layers_dir "${CMAKE_CURRENT_LIST_DIR}")
add_test(NAME app_folder_layers
  COMMAND "${CMAKE_COMMAND}" "-DAPP_DIR=${CMAKE_SOURCE_DIR}/app" "-DTABLE=${_layers_dir}/app_folder_layers.txt"
          -P "${_layers_dir}/check_app_folder_layers.cmake")

# The rooms of app/widgets/ include each other only in the directions widgets_room_layers.txt allows.
add_test(NAME widgets_room_layers
  COMMAND "${CMAKE_COMMAND}" "-DAPP_DIR=${CMAKE_SOURCE_DIR}/app/widgets" "-DPREFIX=app/widgets"
          "-DTABLE=${_layers_dir}/widgets_room_layers.txt" -P "${_layers_dir}/check_app_folder_layers.cmake")

# The check itself: a folder including a higher one is named with its file and include line, and a
# table naming a folder before its line is refused.
add_test(NAME app_folder_layers_reports_a_wrong_direction
  COMMAND "${CMAKE_COMMAND}" "-DAPP_DIR=${_layers_dir}/fixture/app" "-DTABLE=${_layers_dir}/fixture/layers.txt"
          -P "${_layers_dir}/check_app_folder_layers.cmake")
set_tests_properties(app_folder_layers_reports_a_wrong_direction PROPERTIES
  PASS_REGULAR_EXPRESSION "app/low/low.h includes \"app/high/high.h\": low may not include high")
# A room (a subfolder such as widgets/timeline_panel/) belongs to its folder's line.
add_test(NAME app_folder_layers_reads_a_room_as_its_folder
  COMMAND "${CMAKE_COMMAND}" "-DAPP_DIR=${_layers_dir}/fixture/app" "-DTABLE=${_layers_dir}/fixture/layers.txt"
          -P "${_layers_dir}/check_app_folder_layers.cmake")
set_tests_properties(app_folder_layers_reads_a_room_as_its_folder PROPERTIES
  PASS_REGULAR_EXPRESSION "app/low/room/in_room.h includes \"app/high/high.h\": low may not include high"
  FAIL_REGULAR_EXPRESSION "includes \"app/low/low.h\"")
# Read with a prefix, the rooms of one folder are the layers: a lower room including an upper one is
# named, and the folder's own includes of other folders are not read.
add_test(NAME widgets_room_layers_reports_a_room_including_a_higher_one
  COMMAND "${CMAKE_COMMAND}" "-DAPP_DIR=${_layers_dir}/fixture/app/high" "-DPREFIX=app/high"
          "-DTABLE=${_layers_dir}/fixture/rooms.txt" -P "${_layers_dir}/check_app_folder_layers.cmake")
set_tests_properties(widgets_room_layers_reports_a_room_including_a_higher_one PROPERTIES
  PASS_REGULAR_EXPRESSION "app/high/lower/lower.h includes \"app/high/upper/upper.h\": lower may not include upper"
  FAIL_REGULAR_EXPRESSION "upper may not include|app/low/")
add_test(NAME app_folder_layers_refuses_a_table_out_of_order
  COMMAND "${CMAKE_COMMAND}" "-DAPP_DIR=${_layers_dir}/fixture/app" "-DTABLE=${_layers_dir}/fixture/layers_out_of_order.txt"
          -P "${_layers_dir}/check_app_folder_layers.cmake")
set_tests_properties(app_folder_layers_refuses_a_table_out_of_order PROPERTIES
  PASS_REGULAR_EXPRESSION "'high' may include 'low', which is not on an earlier line")

# The top-level folders include each other only in the directions tree_layers.txt allows: engine < app
# < host, and the stand-in server only the base library's folders.
add_test(NAME tree_layers
  COMMAND "${CMAKE_COMMAND}" "-DROOT_DIR=${CMAKE_SOURCE_DIR}" "-DTABLE=${_layers_dir}/tree_layers.txt"
          -P "${_layers_dir}/check_tree_layers.cmake")

# The check itself, on a small tree: a low top-level folder including a higher one, a program including
# an app/ folder its line does not list, a folder without a line, and a table out of order.
set(_tree_fixture "${_layers_dir}/fixture_tree")
foreach(_case
    "engine_includes_app|engine/engine.h includes \"app/low/low.h\": engine may not include app/low"
    "server_includes_an_unlisted_app_folder|server/server.cpp includes \"app/high/high.h\": server may not include app/high"
    "names_a_folder_without_a_line|stray/ has no line in")
  string(REPLACE "|" ";" _case "${_case}")
  list(GET _case 0 _name)
  list(GET _case 1 _expected)
  add_test(NAME tree_layers_reports_${_name}
    COMMAND "${CMAKE_COMMAND}" "-DROOT_DIR=${_tree_fixture}" "-DTABLE=${_tree_fixture}/layers.txt"
            -P "${_layers_dir}/check_tree_layers.cmake")
  set_tests_properties(tree_layers_reports_${_name} PROPERTIES PASS_REGULAR_EXPRESSION "${_expected}")
endforeach()
add_test(NAME tree_layers_refuses_a_table_out_of_order
  COMMAND "${CMAKE_COMMAND}" "-DROOT_DIR=${_tree_fixture}" "-DTABLE=${_tree_fixture}/layers_out_of_order.txt"
          -P "${_layers_dir}/check_tree_layers.cmake")
set_tests_properties(tree_layers_refuses_a_table_out_of_order PROPERTIES
  PASS_REGULAR_EXPRESSION "'engine' may include 'host', which is not on an earlier line")
