# Unit tests of the FAT volume layer of hostdos (tests/fat/), on images made
# and checked by dosfstools and mtools.
find_program(MKFS_FAT mkfs.fat PATHS /sbin /usr/sbin)
find_program(MTOOLS_MCOPY mcopy)
if(TARGET GTest::gtest_main AND NOT (MKFS_FAT AND MTOOLS_MCOPY))
  dosutils_left_out("the FAT unit tests (fat)" "no mkfs.fat or mcopy (dosfstools, mtools)")
endif()
if(TARGET GTest::gtest_main AND MKFS_FAT AND MTOOLS_MCOPY)
  add_executable(fat_tests
    ${CMAKE_CURRENT_LIST_DIR}/fat/images.cc
    ${CMAKE_CURRENT_LIST_DIR}/fat/fat_volume_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/fat/drive_fat_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/fat/write_path_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/fat/shared_file_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/hostdos/support.cc)
  target_include_directories(fat_tests PRIVATE ${PROJECT_SOURCE_DIR}/hostdos/src
    ${CMAKE_CURRENT_LIST_DIR}/hostdos)
  target_link_libraries(fat_tests PRIVATE hostdos GTest::gtest_main)
  include(GoogleTest)
  gtest_discover_tests(fat_tests DISCOVERY_TIMEOUT 30 PROPERTIES LABELS fat TIMEOUT 60)
endif()
