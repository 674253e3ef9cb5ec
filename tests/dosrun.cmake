# dosrun: real-mode test programs assembled by the test itself (GNU as).
if(NOT Python3_Interpreter_FOUND)  # left out, as tests/CMakeLists.txt says
  return()
endif()
add_test(NAME dosrun
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/dosrun/test_dosrun.py)
set_tests_properties(dosrun PROPERTIES ENVIRONMENT DOSUTILS_BUILD=${CMAKE_BINARY_DIR})
