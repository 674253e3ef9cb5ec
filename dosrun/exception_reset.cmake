# Included by dosrun/CMakeLists.txt: the word of unicorn's CPU context that
# notes an exception in delivery (exception_reset.cc), measured in
# libunicorn.a itself by exception_probe.cc, for the unicorn the wraps are
# written for only. Without it, dosrun is built as before and configure
# says so in one line: a program's second handled divide error or #GP then
# ends it as a double fault.
set(reset_off "")
if(NOT UNICORN_VERSION VERSION_EQUAL DOSRUN_WRAPS_UNICORN)
  set(reset_off "unicorn is ${UNICORN_VERSION}, it is for ${DOSRUN_WRAPS_UNICORN}")
else()
  try_run(probe_ran probe_built ${CMAKE_BINARY_DIR}/exception_probe
          ${CMAKE_CURRENT_SOURCE_DIR}/exception_probe.cc
          CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${UNICORN_INCLUDE_DIRS}"
          LINK_LIBRARIES ${UNICORN_ARCHIVE} ${unicorn_needs}
          RUN_OUTPUT_VARIABLE probe_said)
  if(NOT probe_built OR NOT probe_ran EQUAL 0
     OR NOT probe_said MATCHES "^([0-9]+) ([0-9]+)\n$")
    set(reset_off "no single word of the CPU context notes it")
  endif()
endif()
if(reset_off)
  message(STATUS "dosrun: built without the reset of unicorn's exception note (${reset_off}); "
                 "a second handled exception becomes a double fault")
  set(DOSRUN_EXCEPTION_RESET "" CACHE INTERNAL "unicorn's exception note: offset, context size")
else()
  set_source_files_properties(exception_reset.cc PROPERTIES COMPILE_DEFINITIONS
    "EXCEPTION_NOTE_AT=${CMAKE_MATCH_1};EXCEPTION_CONTEXT_SIZE=${CMAKE_MATCH_2}")
  set(DOSRUN_EXCEPTION_RESET "${CMAKE_MATCH_1};${CMAKE_MATCH_2}" CACHE INTERNAL
      "unicorn's exception note: offset, context size")
endif()
