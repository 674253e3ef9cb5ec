# Unit tests of hostdos (tests/hostdos/): the services (hostdos_tests), and
# the FAT volume and drive (fat_tests) on images made and checked by
# dosfstools and mtools. Both build on support.cc and the flat memory of
# tests/support.
set(HOSTDOS_TEST_SUPPORT
  ${CMAKE_CURRENT_LIST_DIR}/hostdos/support.cc
  ${CMAKE_CURRENT_LIST_DIR}/support/flat_memory.cc)
if(TARGET GTest::gtest_main)
  add_executable(hostdos_tests
    ${HOSTDOS_TEST_SUPPORT}
    ${CMAKE_CURRENT_LIST_DIR}/hostdos/fcb_search_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/hostdos/files_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/hostdos/search_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/hostdos/names_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/hostdos/mount_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/hostdos/services_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/hostdos/memory_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/hostdos/console_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/hostdos/native_test.cc)
  target_include_directories(hostdos_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/support)
  target_link_libraries(hostdos_tests PRIVATE hostdos GTest::gtest_main util pthread)
  include(GoogleTest)
  gtest_discover_tests(hostdos_tests DISCOVERY_TIMEOUT 30 PROPERTIES LABELS hostdos TIMEOUT 60)
endif()

# The FAT volume and drive (fat_tests), on images made and checked by
# dosfstools and mtools.
find_program(MKFS_FAT mkfs.fat PATHS /sbin /usr/sbin)
find_program(MTOOLS_MCOPY mcopy)
if(TARGET GTest::gtest_main AND NOT (MKFS_FAT AND MTOOLS_MCOPY))
  dosutils_left_out("the FAT unit tests (fat)" "no mkfs.fat or mcopy (dosfstools, mtools)")
endif()
if(TARGET GTest::gtest_main AND MKFS_FAT AND MTOOLS_MCOPY)
  add_executable(fat_tests
    ${HOSTDOS_TEST_SUPPORT}
    ${CMAKE_CURRENT_LIST_DIR}/hostdos/fat_images.cc
    ${CMAKE_CURRENT_LIST_DIR}/hostdos/fat_volume_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/hostdos/drive_fat_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/hostdos/write_path_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/hostdos/shared_file_test.cc)
  target_include_directories(fat_tests PRIVATE ${PROJECT_SOURCE_DIR}/hostdos/src
    ${CMAKE_CURRENT_LIST_DIR}/support)
  target_link_libraries(fat_tests PRIVATE hostdos GTest::gtest_main)
  include(GoogleTest)
  gtest_discover_tests(fat_tests DISCOVERY_TIMEOUT 30 PROPERTIES LABELS fat TIMEOUT 60)
endif()

# hostdos under the programs and dosrun (tests/hostdos/programs, pytest).
dosutils_pytest_suite(hostdos_programs ${CMAKE_CURRENT_LIST_DIR}/hostdos/programs
  PROPERTIES LABELS hostdos TIMEOUT 300)
