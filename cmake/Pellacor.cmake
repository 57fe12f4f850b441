include(GoogleTest)

# pellacor_core_module(NAME [DEPS lib...])
# One static library per folder core/src/NAME, linked to its dependencies,
# and, when core/tests/NAME holds *_test.cpp files, one test program NAME_test.
function(pellacor_core_module name)
  cmake_parse_arguments(M "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/core/src/${name}/*.cpp)
  if(srcs)
    add_library(pellacor_${name} STATIC ${srcs})
    target_link_libraries(pellacor_${name} PUBLIC ${M_DEPS})
  else()
    add_library(pellacor_${name} INTERFACE)
    target_link_libraries(pellacor_${name} INTERFACE ${M_DEPS})
  endif()
  # Public headers (what other modules use) are under core/include as
  # "pellacor/<module>/<name>.hpp"; the core's internal headers sit beside
  # their sources and are included as "<module>/<name>.hpp" by the core and
  # its tests only.
  if(srcs)
    target_include_directories(pellacor_${name} PUBLIC ${PROJECT_SOURCE_DIR}/core/include
                                                PRIVATE ${PROJECT_SOURCE_DIR}/core/src)
  else()
    target_include_directories(pellacor_${name} INTERFACE ${PROJECT_SOURCE_DIR}/core/include)
  endif()
  pellacor_tests(${name} ${PROJECT_SOURCE_DIR}/core/tests/${name} pellacor_${name})
  if(TARGET ${name}_test)
    target_include_directories(${name}_test PRIVATE ${PROJECT_SOURCE_DIR}/core/src)
  endif()
endfunction()

# pellacor_tests(NAME DIR LIBS...): one GoogleTest program NAME_test from DIR/*_test.cpp.
function(pellacor_tests name dir)
  file(GLOB tests CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  if(NOT tests)
    return()
  endif()
  add_executable(${name}_test ${tests})
  set_target_properties(${name}_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name}_test PRIVATE ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name}_test PRIVATE
    PELLACOR_TEST_DATA_DIR="${dir}/data"
    PELLACOR_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
    PELLACOR_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(${name}_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
endfunction()
