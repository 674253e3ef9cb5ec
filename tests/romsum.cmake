# romsum: the native core over hostdos with a ROM window handed to it from a
# file (build/tests/romsum_window), and the DOS build under dosrun --rom.
add_executable(romsum_window ${CMAKE_CURRENT_SOURCE_DIR}/romsum/rom_file.cc)
target_link_libraries(romsum_window PRIVATE romsum_core)
set_target_properties(romsum_window PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

dosutils_pytest_suite(romsum ${CMAKE_CURRENT_SOURCE_DIR}/romsum)
