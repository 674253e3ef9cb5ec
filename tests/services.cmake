# services: hand-made COM programs that check each DOS service's answers and
# errors, and the BIOS's, on the local drive and on a FAT image.
dosutils_pytest_suite(services ${CMAKE_CURRENT_SOURCE_DIR}/services
  PROPERTIES TIMEOUT 300)
