# Included by dosrun/CMakeLists.txt: dosrun_unicorn_probe(NAME PATTERN WHY)
# builds dosrun/NAME.cc against libunicorn.a and runs it, for the unicorn
# the wraps are written for only. It sets NAME_off to why there is nothing
# to rely on (another unicorn, or WHY when the probe does not build, does
# not end with 0 or prints what PATTERN does not match), empty otherwise,
# and NAME_1 and NAME_2 to the pattern's first two groups.
function(dosrun_unicorn_probe name pattern why)
  set(off "")
  set(said "")
  set(CMAKE_MATCH_1 "")
  set(CMAKE_MATCH_2 "")
  if(NOT UNICORN_VERSION VERSION_EQUAL DOSRUN_WRAPS_UNICORN)
    set(off "unicorn is ${UNICORN_VERSION}, it is for ${DOSRUN_WRAPS_UNICORN}")
  else()
    try_run(${name}_ran ${name}_built ${CMAKE_BINARY_DIR}/${name}
            ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cc
            CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${UNICORN_INCLUDE_DIRS}"
            LINK_LIBRARIES ${UNICORN_ARCHIVE} ${unicorn_needs}
            RUN_OUTPUT_VARIABLE said)
    if(NOT ${name}_built OR NOT ${name}_ran EQUAL 0 OR NOT said MATCHES "${pattern}")
      set(off "${why}")
    endif()
  endif()
  set(${name}_1 "${CMAKE_MATCH_1}" PARENT_SCOPE)
  set(${name}_2 "${CMAKE_MATCH_2}" PARENT_SCOPE)
  set(${name}_off "${off}" PARENT_SCOPE)
endfunction()
