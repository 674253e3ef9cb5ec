dosutils_test_program(check_scripted ${CMAKE_CURRENT_SOURCE_DIR}/check/scripted_search.cc
  LINK check_core)

dosutils_pytest_suite(check ${CMAKE_CURRENT_SOURCE_DIR}/check)
