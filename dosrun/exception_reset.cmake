# Included by dosrun/CMakeLists.txt: the word of unicorn's CPU context that
# notes an exception in delivery (exception_reset.cc), measured in
# libunicorn.a itself by exception_probe.cc, for the unicorn the wraps are
# written for only. Without it, dosrun is built as before and configure
# says so in one line: a program's second handled divide error or #GP then
# ends it as a double fault.
dosrun_unicorn_probe(exception_probe "^([0-9]+) ([0-9]+)\n$"
                     "no single word of the CPU context notes it")
set(reset_off "${exception_probe_off}")
if(reset_off)
  message(STATUS "dosrun: built without the reset of unicorn's exception note (${reset_off}); "
                 "a second handled exception becomes a double fault")
  set(DOSRUN_EXCEPTION_RESET "" CACHE INTERNAL "unicorn's exception note: offset, context size")
else()
  set_source_files_properties(exception_reset.cc PROPERTIES COMPILE_DEFINITIONS
    "EXCEPTION_NOTE_AT=${exception_probe_1};EXCEPTION_CONTEXT_SIZE=${exception_probe_2}")
  set(DOSRUN_EXCEPTION_RESET "${exception_probe_1};${exception_probe_2}" CACHE INTERNAL
      "unicorn's exception note: offset, context size")
endif()
