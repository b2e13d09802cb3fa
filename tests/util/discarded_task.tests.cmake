# A task called and thrown away does not compile: the declaration and the warning every source is
# built with (the top CMakeLists.txt), tried on a file that drops one.
add_test(NAME discarded_task_is_a_build_error
  COMMAND "${CMAKE_CXX_COMPILER}" -std=c++20 -fsyntax-only -fPIC
          "-I$<JOIN:$<TARGET_PROPERTY:QCoro6::Core,INTERFACE_INCLUDE_DIRECTORIES>,;-I>"
          "-I$<JOIN:$<TARGET_PROPERTY:Qt6::Core,INTERFACE_INCLUDE_DIRECTORIES>,;-I>"
          -include "${CMAKE_SOURCE_DIR}/app/util/task_nodiscard.h" -Werror=unused-result
          "${CMAKE_CURRENT_LIST_DIR}/fixture/discarded_task.cpp"
  COMMAND_EXPAND_LISTS)
set_tests_properties(discarded_task_is_a_build_error PROPERTIES
  PASS_REGULAR_EXPRESSION "discarded_task.cpp:15:[0-9]+: error: [^\n]*unused-result"
  FAIL_REGULAR_EXPRESSION "discarded_task.cpp:([0-9]|1[0-4]):[0-9]+: error")
