# dosrun with x86 alone of libunicorn.a's guest CPUs (unicorn_x86_only.cc
# defines the others' entry points, so their archive members stay out: a
# dosrun of about 2 MB in place of 16). Written for one unicorn: on only for
# exactly that version, with each name defined in libunicorn.a; any other
# unicorn is linked whole (larger, the same behaviour), which configure says
# in one line. The tests read DOSRUN_LEFT_OUT, the CPUs left out, and link
# unicorn as dosrun does through dosrun_unicorn_x86_only.
set(DOSRUN_X86_ONLY_UNICORN 2.0.1)
file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/unicorn_x86_only.cc left_out_lines
     REGEX "^LEFT_OUT\\([a-z0-9]+\\)$")
set(left_out "")
set(entry_points "")
foreach(line ${left_out_lines})
  string(REGEX REPLACE "^LEFT_OUT\\(([a-z0-9]+)\\)$" "\\1" cpu "${line}")
  list(APPEND left_out ${cpu})
  list(APPEND entry_points ${cpu}_uc_init ${cpu}_context_reg_read ${cpu}_context_reg_write)
endforeach()
set(whole "")
if(NOT UNICORN_VERSION VERSION_EQUAL DOSRUN_X86_ONLY_UNICORN)
  set(whole "unicorn is ${UNICORN_VERSION}, the x86-only link is for ${DOSRUN_X86_ONLY_UNICORN}")
elseif(NOT left_out)
  set(whole "unicorn_x86_only.cc names no CPU")
else()
  dosrun_unicorn_lacks(whole ${entry_points})
endif()
if(whole)
  message(STATUS "dosrun: linked with every guest CPU of libunicorn.a (${whole})")
  set(DOSRUN_LEFT_OUT "" CACHE INTERNAL "the guest CPUs of libunicorn.a left out of dosrun")
else()
  add_library(dosrun_unicorn_x86_only INTERFACE)
  target_sources(dosrun_unicorn_x86_only INTERFACE
    ${CMAKE_CURRENT_SOURCE_DIR}/unicorn_x86_only.cc)
  target_include_directories(dosrun_unicorn_x86_only INTERFACE ${UNICORN_INCLUDE_DIRS})
  target_link_libraries(dosrun_unicorn_x86_only INTERFACE ${UNICORN_ARCHIVE} ${unicorn_needs})
  target_link_libraries(dosrun PRIVATE dosrun_unicorn_x86_only)
  set(DOSRUN_LEFT_OUT "${left_out}" CACHE INTERNAL "the guest CPUs of libunicorn.a left out of dosrun")
endif()
