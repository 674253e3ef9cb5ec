# Included by dosrun/CMakeLists.txt: where unicorn's live CPU state keeps
# the registers an interrupt hook holds (machine.cc), measured in
# libunicorn.a itself by regs_probe.cc, for the unicorn the wraps are
# written for only. Without it, the hook reads them with one engine call,
# as before, and configure says so in one line.
dosrun_unicorn_probe(regs_probe "^([0-9]+( [0-9]+)+)\n$"
                     "the probe found no registers to read there")
set(live_off "${regs_probe_off}")
if(live_off)
  message(STATUS "dosrun: an interrupt hook reads the registers through the engine (${live_off})")
  set(DOSRUN_LIVE_REGS "" CACHE INTERNAL "where unicorn's CPU state keeps the held registers")
else()
  string(REPLACE " " "," live_at "${regs_probe_1}")
  set_property(SOURCE machine.cc APPEND PROPERTY COMPILE_DEFINITIONS "LIVE_REGS_AT=${live_at}")
  string(REPLACE " " ";" live_at "${regs_probe_1}")
  set(DOSRUN_LIVE_REGS "${live_at}" CACHE INTERNAL
      "where unicorn's CPU state keeps the held registers")
endif()
