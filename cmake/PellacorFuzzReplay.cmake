# The fuzz targets in the ordinary build, with a plain driver instead of
# libFuzzer (fuzz/standalone_main.cpp): each test runs its target's corpus
# (fuzz/corpus/NAME) and mutations of it for a few seconds. `make fuzz` runs
# the instrumented libFuzzer builds for longer.
set(PELLACOR_FUZZ_SECONDS 2 CACHE STRING "Seconds each fuzz target runs under ctest")
function(pellacor_fuzz_replay name)
  add_executable(${name}_replay ${PROJECT_SOURCE_DIR}/fuzz/${name}.cpp ${PROJECT_SOURCE_DIR}/fuzz/standalone_main.cpp)
  target_link_libraries(${name}_replay PRIVATE ${ARGN})
  set_target_properties(${name}_replay PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz-replay)
  add_test(NAME Fuzz.${name} COMMAND ${name}_replay ${PELLACOR_FUZZ_SECONDS} ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name})
  set_tests_properties(Fuzz.${name} PROPERTIES TIMEOUT 120)
endfunction()
pellacor_fuzz_replay(fuzz_cue pellacor_noun)
pellacor_fuzz_replay(fuzz_base64_carrier pellacor_noun)
pellacor_fuzz_replay(fuzz_b58 pellacor_crypto)
pellacor_fuzz_replay(fuzz_device_frames pellacor_device_proto)
pellacor_fuzz_replay(fuzz_blob_tools pellacor_engine)
pellacor_fuzz_replay(fuzz_builder_json pellacor_engine)
pellacor_fuzz_replay(fuzz_rpc_answers pellacor_engine)
pellacor_fuzz_replay(fuzz_vault_message pellacor_ops)
