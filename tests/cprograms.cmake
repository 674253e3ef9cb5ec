# cprograms: small C programs built twice from one source, with bcc as DOS
# COM programs run under dosrun and with the host's cc, compared.
dosutils_pytest_suite(cprograms ${CMAKE_CURRENT_SOURCE_DIR}/cprograms
  PROPERTIES TIMEOUT 300)
