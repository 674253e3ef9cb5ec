# CHECK.EXE and ROMSUM.EXE under dosrun --disk on FAT images that the tests
# make with dosfstools and mtools, every result read back by those tools.
if(NOT PYTEST)  # left out, as tests/CMakeLists.txt says
  return()
endif()
add_test(NAME disk COMMAND ${PYTEST} ${CMAKE_CURRENT_SOURCE_DIR}/disk)
set_tests_properties(disk PROPERTIES ENVIRONMENT DOSUTILS_BUILD=${CMAKE_BINARY_DIR})
