# CHECK.EXE and ROMSUM.EXE under dosrun --disk on FAT images that the tests
# make with dosfstools and mtools, every result read back by those tools.
dosutils_pytest_suite(disk ${CMAKE_CURRENT_SOURCE_DIR}/disk)
