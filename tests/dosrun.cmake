# dosrun: real-mode test programs assembled by the test itself (GNU as).
dosutils_pytest_suite(dosrun ${CMAKE_CURRENT_SOURCE_DIR}/dosrun)
