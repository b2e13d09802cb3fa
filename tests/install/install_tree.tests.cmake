# `cmake --install` into a temporary prefix gives an install tree the updater can replace, with the
# launcher and the desktop entry beside it; the installed editor starts and quits, and the installed
# update helper swaps the tree for a new one and starts it.
add_test(NAME install_tree_and_update_swap
  COMMAND bash "${CMAKE_CURRENT_LIST_DIR}/install_tree_test.sh" "${CMAKE_BINARY_DIR}")
set_tests_properties(install_tree_and_update_swap PROPERTIES TIMEOUT 300)

# The desktop entry quotes the launcher's path for every prefix a desktop can start.
add_test(NAME desktop_entry_quoting
  COMMAND bash "${CMAKE_CURRENT_LIST_DIR}/desktop_entry_test.sh" "${CMAKE_SOURCE_DIR}")
set_tests_properties(desktop_entry_quoting PROPERTIES TIMEOUT 120)
