# The fuzz targets' bodies join the fuzz_tests program, which replays their seeds and the kept findings
# on every build. The libFuzzer programs themselves are built by ./scripts/fuzz.sh (tests/fuzz/CMakeLists.txt).
if(TARGET fuzz_tests)
  file(GLOB _fuzz_target_srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/targets/*.cpp")
  target_sources(fuzz_tests PRIVATE ${_fuzz_target_srcs} "${CMAKE_CURRENT_LIST_DIR}/fuzz_support.cpp"
                                    "${CMAKE_CURRENT_LIST_DIR}/fuzz_mutator.cpp")
  kestrovan_unity_batches(fuzz_tests tests_fuzz_targets ${_fuzz_target_srcs})
endif()
