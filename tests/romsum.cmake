# romsum: the native core over hostdos with a ROM window handed to it from a
# file (build/tests/romsum_window), and the DOS build under dosrun --rom.
dosutils_test_program(romsum_window ${CMAKE_CURRENT_SOURCE_DIR}/romsum/rom_file.cc
  LINK romsum_core)

dosutils_pytest_suite(romsum ${CMAKE_CURRENT_SOURCE_DIR}/romsum)
