# release: the manual pages, the release floppy, the install tree and the
# Debian package (tests/release/).
dosutils_pytest_suite(release ${CMAKE_CURRENT_SOURCE_DIR}/release
  ENVIRONMENT DOSUTILS_CMAKE=${CMAKE_COMMAND})
