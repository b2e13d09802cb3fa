# The extraction tool's own tests run under node's test runner.
find_program(KESTROVAN_NODE_EXECUTABLE node REQUIRED)
add_test(NAME telemetry_tool_node_tests
  COMMAND "${KESTROVAN_NODE_EXECUTABLE}" --test test/
  WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}/tools/telemetry")
set_tests_properties(telemetry_tool_node_tests PROPERTIES
  TIMEOUT 300)
