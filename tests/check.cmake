add_executable(check_scripted ${CMAKE_CURRENT_SOURCE_DIR}/check/scripted_search.cc)
target_link_libraries(check_scripted PRIVATE check_core)
set_target_properties(check_scripted PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

dosutils_pytest_suite(check ${CMAKE_CURRENT_SOURCE_DIR}/check)
