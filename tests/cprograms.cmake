# cprograms: small C programs built twice from one source, with bcc as DOS
# COM programs run under dosrun and with the host's cc, compared.
if(NOT PYTEST)  # left out, as tests/CMakeLists.txt says
  return()
endif()
add_test(NAME cprograms COMMAND ${PYTEST} ${CMAKE_CURRENT_SOURCE_DIR}/cprograms)
set_tests_properties(cprograms PROPERTIES ENVIRONMENT DOSUTILS_BUILD=${CMAKE_BINARY_DIR}
                     TIMEOUT 300)
