# Unit tests of hostdos (tests/hostdos/).
if(TARGET GTest::gtest_main)
  add_executable(hostdos_tests
    ${CMAKE_CURRENT_LIST_DIR}/hostdos/support.cc
    ${CMAKE_CURRENT_LIST_DIR}/hostdos/fcb_search_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/hostdos/files_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/hostdos/names_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/hostdos/mount_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/hostdos/services_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/hostdos/memory_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/hostdos/console_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/hostdos/native_test.cc)
  target_link_libraries(hostdos_tests PRIVATE hostdos GTest::gtest_main util pthread)
  include(GoogleTest)
  gtest_discover_tests(hostdos_tests DISCOVERY_TIMEOUT 30 PROPERTIES LABELS hostdos TIMEOUT 60)
endif()

# hostdos under the programs and dosrun (tests/hostdos/programs, pytest).
dosutils_pytest_suite(hostdos_programs ${CMAKE_CURRENT_LIST_DIR}/hostdos/programs
  PROPERTIES LABELS hostdos TIMEOUT 300)
