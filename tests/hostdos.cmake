# Unit tests of hostdos (tests/hostdos/), by the room of hostdos/src that
# each covers: services/ and local/ (hostdos_tests), and fat/ (fat_tests, on
# images made and checked by dosfstools and mtools); the two at the top run
# the services on both drives. All build on support.cc and the flat memory
# of tests/support.
set(HOSTDOS_TEST_SUPPORT
  ${CMAKE_CURRENT_LIST_DIR}/hostdos/support.cc
  ${CMAKE_CURRENT_LIST_DIR}/support/flat_memory.cc)
include(GoogleTest)

# hostdos_gtest_suite(NAME LABEL SOURCE...): the one way a GoogleTest binary
# of hostdos is built (on the shared support) and run, case by case, under
# the ctest label LABEL.
function(hostdos_gtest_suite name label)
  add_executable(${name} ${HOSTDOS_TEST_SUPPORT} ${ARGN})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/support
    ${CMAKE_CURRENT_LIST_DIR}/hostdos)
  target_link_libraries(${name} PRIVATE hostdos GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30 PROPERTIES LABELS ${label} TIMEOUT 60)
endfunction()

if(TARGET GTest::gtest_main)
  hostdos_gtest_suite(hostdos_tests hostdos
    ${CMAKE_CURRENT_LIST_DIR}/hostdos/services/files_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/hostdos/services/fcb_search_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/hostdos/services/names_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/hostdos/services/drives_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/hostdos/services/services_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/hostdos/services/memory_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/hostdos/services/console_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/hostdos/services/native_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/hostdos/local/search_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/hostdos/local/mount_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/hostdos/local/root_test.cc)
  target_link_libraries(hostdos_tests PRIVATE util pthread)
  # The local drive made on a root of the test's own.
  target_include_directories(hostdos_tests PRIVATE ${PROJECT_SOURCE_DIR}/hostdos/src)
endif()

# The FAT volume and drive (fat_tests), on images made and checked by
# dosfstools and mtools.
find_program(MKFS_FAT mkfs.fat PATHS /sbin /usr/sbin)
find_program(MTOOLS_MCOPY mcopy)
if(TARGET GTest::gtest_main AND NOT (MKFS_FAT AND MTOOLS_MCOPY))
  dosutils_left_out("the FAT unit tests (fat)" "no mkfs.fat or mcopy (dosfstools, mtools)")
endif()
if(TARGET GTest::gtest_main AND MKFS_FAT AND MTOOLS_MCOPY)
  hostdos_gtest_suite(fat_tests fat
    ${CMAKE_CURRENT_LIST_DIR}/hostdos/fat/fat_images.cc
    ${CMAKE_CURRENT_LIST_DIR}/hostdos/fat/fat_volume_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/hostdos/fat/drive_fat_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/hostdos/write_path_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/hostdos/shared_file_test.cc)
  target_include_directories(fat_tests PRIVATE ${PROJECT_SOURCE_DIR}/hostdos/src)
endif()

# hostdos under the programs and dosrun (tests/hostdos/programs, pytest).
dosutils_pytest_suite(hostdos_programs ${CMAKE_CURRENT_LIST_DIR}/hostdos/programs
  PROPERTIES LABELS hostdos TIMEOUT 300)
