# bench: the figures' script run quick (a few pairs, small directories), so
# that a bench that no longer starts or stops before its last line fails the
# suite. No figure is judged: no aim is a test.
dosutils_pytest_suite(bench ${CMAKE_CURRENT_SOURCE_DIR}/bench)
