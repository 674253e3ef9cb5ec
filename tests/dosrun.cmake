# dosrun: real-mode test programs assembled by the test itself (GNU as).
dosutils_pytest_suite(dosrun ${CMAKE_CURRENT_SOURCE_DIR}/dosrun)

# unicorn linked as dosrun links it, asked for each CPU that dosrun leaves
# out (build/tests/unicorn_other_cpu).
if(DOSRUN_LEFT_OUT)
  dosutils_test_program(unicorn_other_cpu ${CMAKE_CURRENT_SOURCE_DIR}/dosrun/other_cpu.cc
    ${PROJECT_SOURCE_DIR}/dosrun/messages.cc LINK dosrun_unicorn_x86_only)
  target_include_directories(unicorn_other_cpu PRIVATE ${PROJECT_SOURCE_DIR}/dosrun)
endif()

# A Machine whose engine calls fail (build/tests/dosrun_engine_failure).
find_package(PkgConfig REQUIRED)
pkg_check_modules(UNICORN_FOR_TESTS REQUIRED IMPORTED_TARGET unicorn)
dosutils_test_program(dosrun_engine_failure ${CMAKE_CURRENT_SOURCE_DIR}/dosrun/engine_failure.cc
  ${PROJECT_SOURCE_DIR}/dosrun/machine.cc ${PROJECT_SOURCE_DIR}/dosrun/messages.cc
  LINK hostdos PkgConfig::UNICORN_FOR_TESTS)
target_include_directories(dosrun_engine_failure PRIVATE ${PROJECT_SOURCE_DIR}/dosrun)
