# The folders of app/ include each other only in the directions app_folder_layers.txt allows.
set(_layers_dir "${CMAKE_CURRENT_LIST_DIR}")
add_test(NAME app_folder_layers
  COMMAND "${CMAKE_COMMAND}" "-DAPP_DIR=${CMAKE_SOURCE_DIR}/app" "-DTABLE=${_layers_dir}/app_folder_layers.txt"
          -P "${_layers_dir}/check_app_folder_layers.cmake")

# The check itself: a folder including a higher one is named with its file and include line, and a
# table naming a folder before its line is refused.
add_test(NAME app_folder_layers_reports_a_wrong_direction
  COMMAND "${CMAKE_COMMAND}" "-DAPP_DIR=${_layers_dir}/fixture/app" "-DTABLE=${_layers_dir}/fixture/layers.txt"
          -P "${_layers_dir}/check_app_folder_layers.cmake")
set_tests_properties(app_folder_layers_reports_a_wrong_direction PROPERTIES
  PASS_REGULAR_EXPRESSION "app/low/low.h includes \"app/high/high.h\": low may not include high")
add_test(NAME app_folder_layers_refuses_a_table_out_of_order
  COMMAND "${CMAKE_COMMAND}" "-DAPP_DIR=${_layers_dir}/fixture/app" "-DTABLE=${_layers_dir}/fixture/layers_out_of_order.txt"
          -P "${_layers_dir}/check_app_folder_layers.cmake")
set_tests_properties(app_folder_layers_refuses_a_table_out_of_order PROPERTIES
  PASS_REGULAR_EXPRESSION "'high' may include 'low', which is not on an earlier line")
