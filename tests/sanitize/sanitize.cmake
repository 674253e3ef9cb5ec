# The sanitizer build's side of the test registration (DOSUTILS_SANITIZE=ON):
# every test runs with the sanitizers' options. A sanitizer that finds a
# fault ends the program with exit code 86, which no test expects. ASan's
# and LSan's reports also land in files under build-dir/sanitize, and a
# last test fails when there is any, so a fault is caught even where a test
# does not look at the exit code. (UBSan, a runtime of its own under GCC,
# cannot write to a file there: its reports go to standard error.)
if(NOT DOSUTILS_SANITIZE)
  return()
endif()
set(sanitize_logs ${CMAKE_BINARY_DIR}/sanitize)
set(sanitize_env
  DOSUTILS_SANITIZE=1
  "ASAN_OPTIONS=log_path=${sanitize_logs}/asan:exitcode=86:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1"
  "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/lsan.supp:print_suppressions=0"
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:exitcode=86")
get_property(sanitized_tests DIRECTORY PROPERTY TESTS)

add_test(NAME sanitize_logs_clear
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${sanitize_logs})
add_test(NAME sanitize_reports
  COMMAND /bin/sh ${CMAKE_CURRENT_LIST_DIR}/reports.sh ${sanitize_logs})
set_tests_properties(sanitize_logs_clear PROPERTIES FIXTURES_SETUP sanitize)
set_tests_properties(sanitize_reports PROPERTIES FIXTURES_CLEANUP sanitize)
if(sanitized_tests)
  set_property(TEST ${sanitized_tests} APPEND PROPERTY ENVIRONMENT ${sanitize_env})
  set_property(TEST ${sanitized_tests} APPEND PROPERTY FIXTURES_REQUIRED sanitize)
endif()
