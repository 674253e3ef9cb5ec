if(NOT PYTEST)  # left out, as tests/CMakeLists.txt says
  return()
endif()
add_executable(check_scripted ${CMAKE_CURRENT_SOURCE_DIR}/check/scripted_search.cc)
target_link_libraries(check_scripted PRIVATE check_core)
set_target_properties(check_scripted PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

add_test(NAME check
  COMMAND ${PYTEST} ${CMAKE_CURRENT_SOURCE_DIR}/check)
set_tests_properties(check PROPERTIES ENVIRONMENT DOSUTILS_BUILD=${CMAKE_BINARY_DIR})
