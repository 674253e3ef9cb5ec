# dosrun: real-mode test programs assembled by the test itself (GNU as).
dosutils_pytest_suite(dosrun ${CMAKE_CURRENT_SOURCE_DIR}/dosrun)

# unicorn linked as dosrun links it, asked for each CPU that dosrun leaves
# out (build/tests/unicorn_other_cpu).
if(DOSRUN_LEFT_OUT)
  add_executable(unicorn_other_cpu ${CMAKE_CURRENT_SOURCE_DIR}/dosrun/other_cpu.cc
    ${PROJECT_SOURCE_DIR}/dosrun/messages.cc)
  target_include_directories(unicorn_other_cpu PRIVATE ${PROJECT_SOURCE_DIR}/dosrun)
  target_link_libraries(unicorn_other_cpu PRIVATE dosrun_unicorn_x86_only)
  set_target_properties(unicorn_other_cpu PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
endif()
