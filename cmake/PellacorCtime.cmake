# The constant-time check of key derivation and signing under valgrind's
# memcheck (core/tests/ctime). It is built when valgrind's headers are there;
# the test is skipped, with a message, when valgrind itself is not installed.
include(CheckIncludeFileCXX)
check_include_file_cxx(valgrind/memcheck.h PELLACOR_HAVE_MEMCHECK_H)
if(PELLACOR_HAVE_MEMCHECK_H AND NOT PELLACOR_FUZZ AND NOT PELLACOR_SANITIZE)
  add_executable(pellacor-ctime-check ${PROJECT_SOURCE_DIR}/core/tests/ctime/ctime_check.cpp)
  target_link_libraries(pellacor-ctime-check PRIVATE pellacor_vault)
  add_test(NAME CtimeValgrind.SigningAndKeyDerivation
    COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/ctime-check.sh $<TARGET_FILE:pellacor-ctime-check>)
  set_tests_properties(CtimeValgrind.SigningAndKeyDerivation PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
endif()
