# release: the manual pages, the release floppy, the install tree and the
# Debian package (tests/release/).
if(NOT PYTEST)  # left out, as tests/CMakeLists.txt says
  return()
endif()
add_test(NAME release COMMAND ${PYTEST} ${CMAKE_CURRENT_SOURCE_DIR}/release)
set_tests_properties(release PROPERTIES ENVIRONMENT
  "DOSUTILS_BUILD=${CMAKE_BINARY_DIR};DOSUTILS_CMAKE=${CMAKE_COMMAND}")
