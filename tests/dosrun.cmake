# dosrun: real-mode test programs assembled by the test itself (GNU as).
dosutils_pytest_suite(dosrun ${CMAKE_CURRENT_SOURCE_DIR}/dosrun)

# unicorn linked as dosrun links it, asked for each CPU that dosrun leaves
# out (build/tests/unicorn_other_cpu).
if(DOSRUN_LEFT_OUT)
  dosutils_test_program(unicorn_other_cpu ${CMAKE_CURRENT_SOURCE_DIR}/dosrun/other_cpu.cc
    ${PROJECT_SOURCE_DIR}/dosrun/messages.cc LINK dosrun_unicorn_x86_only)
  target_include_directories(unicorn_other_cpu PRIVATE ${PROJECT_SOURCE_DIR}/dosrun)
endif()
