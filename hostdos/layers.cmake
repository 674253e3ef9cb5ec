# The check that hostdos's includes run one way, down its rooms (see
# README.md): services/ -> the drives (include/hostdos/drive.h) -> fat/ and
# local/ -> host/, never back and never between fat/ and local/; the names
# shared by every room, at the top of src/, include no room. A file names
# another room's header by its room ("fat/fat_volume.h"), its own too.
# cmake -DSRC=<a src/ directory> -P layers.cmake: one line per include that
# runs the wrong way, and a failure when there is one.
if(NOT SRC)
  message(FATAL_ERROR "usage: cmake -DSRC=<hostdos's src directory> -P layers.cmake")
endif()
get_filename_component(SRC ${SRC} ABSOLUTE)

# The depth of each room: a file may include its own room, the shared top
# and a room of a lower depth.
set(depth_services 2)
set(depth_fat 1)
set(depth_local 1)
set(depth_host 0)

file(GLOB_RECURSE files RELATIVE ${SRC} ${SRC}/*.cc ${SRC}/*.h)
list(SORT files)
set(wrong 0)
foreach(file ${files})
  get_filename_component(dir ${file} DIRECTORY)
  if(dir STREQUAL "")
    set(room top)
  elseif(DEFINED depth_${dir})
    set(room ${dir})
  else()
    message(NOTICE "${file}: in no room of hostdos (services, fat, local, host or the top)")
    math(EXPR wrong "${wrong} + 1")
    continue()
  endif()
  file(STRINGS ${SRC}/${file} lines REGEX "^#include \"")
  foreach(line ${lines})
    string(REGEX REPLACE "^#include \"([^\"]*)\".*" "\\1" included "${line}")
    if(included MATCHES "^hostdos/")
      continue()  # the public headers, include/hostdos/
    endif()
    if(NOT EXISTS ${SRC}/${included})
      set(why "not a header of src/ by that name (a room's header is named with its room)")
    else()
      get_filename_component(to ${included} DIRECTORY)
      set(why "")
      if(to STREQUAL "" OR to STREQUAL room)
        # the shared top, or its own room
      elseif(room STREQUAL top)
        set(why "the shared names at the top include no room")
      elseif(NOT DEFINED depth_${to})
        set(why "no room of hostdos")
      elseif(NOT depth_${to} LESS depth_${room})
        set(why "${room}/ may not include from ${to}/")
      endif()
    endif()
    if(why)
      message(NOTICE "${file}: #include \"${included}\": ${why}")
      math(EXPR wrong "${wrong} + 1")
    endif()
  endforeach()
endforeach()
if(wrong GREATER 0)
  message(FATAL_ERROR "hostdos: ${wrong} include(s) against the rooms' order")
endif()
list(LENGTH files count)
message(STATUS "hostdos: the includes of ${count} files run one way")
