# services: hand-made COM programs that check each DOS service's answers and
# errors, and the BIOS's, on the local drive and on a FAT image.
if(NOT PYTEST)  # left out, as tests/CMakeLists.txt says
  return()
endif()
add_test(NAME services COMMAND ${PYTEST} ${CMAKE_CURRENT_SOURCE_DIR}/services)
set_tests_properties(services PROPERTIES ENVIRONMENT DOSUTILS_BUILD=${CMAKE_BINARY_DIR}
                     TIMEOUT 300)
