# Included by dosrun/CMakeLists.txt with the link-time wraps on: where
# unicorn's translation context counts its regions of translation buffer
# and those handed out (unicorn_regions.cc), read from the code of
# tcg_tb_alloc and tcg_region_reset_all in libunicorn.a. Sets
# regions_definitions for unicorn_regions.cc; when the code is not as
# expected, the wrap of tcg_tb_alloc is left out of `wrapped` and
# `wrap_sources` (added to `wraps_left_out`), which configure says in one
# line: a program that fills the translation buffer may then kill the
# emulator.
set(regions_definitions "")
set(regions_off "")
# The code of function NAME in the archive, into VARIABLE.
function(dosrun_disassemble variable name)
  execute_process(COMMAND ${CMAKE_OBJDUMP} -d --no-show-raw-insn --disassemble=${name}
                          ${UNICORN_ARCHIVE}
                  OUTPUT_VARIABLE code ERROR_QUIET RESULT_VARIABLE failed)
  if(failed)
    set(code "")
  endif()
  set(${variable} "${code}" PARENT_SCOPE)
endfunction()
if(NOT CMAKE_OBJDUMP)
  set(regions_off "no objdump to read libunicorn.a's code with")
else()
  dosrun_disassemble(alloc tcg_tb_alloc_x86_64)
  dosrun_disassemble(reset tcg_region_reset_all_x86_64)
  # tcg_tb_alloc, when the next block does not fit: the count handed out
  # is compared with the count of regions, equal goes to the return of
  # NULL, else a region is assigned and the count handed out goes up by 1.
  set(word "0x([0-9a-f]+)\\(%rdi\\)")
  if(NOT alloc MATCHES
     "mov +${word},%([a-z0-9]+)\n[^\n]*cmp +${word},%([a-z0-9]+)\n[^\n]*je +([0-9a-f]+) <")
    set(regions_off "tcg_tb_alloc compares no two counts")
  elseif(NOT CMAKE_MATCH_2 STREQUAL CMAKE_MATCH_4)
    set(regions_off "tcg_tb_alloc compares no two counts")
  else()
    set(current ${CMAKE_MATCH_1})
    set(count ${CMAKE_MATCH_3})
    set(null_at ${CMAKE_MATCH_5})
    if(NOT alloc MATCHES "\n +${null_at}:[ \t]+xor +%eax,%eax\n")
      set(regions_off "tcg_tb_alloc's equal counts do not return NULL")
    elseif(NOT alloc MATCHES
           "call[^\n]*<tcg_region_assign>\n([^\n]*\n)*[^\n]*addq +\\$0x1,0x${current}\\(%rdi\\)")
      set(regions_off "tcg_tb_alloc does not count the region it assigns")
    elseif(NOT reset MATCHES
           "call[^\n]*<tcg_region_assign>\n[^\n]*addq +\\$0x1,0x${current}\\(%r[a-z0-9]+\\)")
      set(regions_off "tcg_region_reset_all does not count the region it assigns")
    endif()
  endif()
endif()
if(regions_off)
  message(STATUS "dosrun: linked without the count of unicorn's first translation region "
                 "(${regions_off}); a program that fills the translation buffer may kill it")
  list(REMOVE_ITEM wrapped tcg_tb_alloc_x86_64)
  list(REMOVE_ITEM wrap_sources unicorn_regions.cc)
  list(APPEND wraps_left_out tcg_tb_alloc_x86_64)
else()
  math(EXPR count_at "0x${count}")
  math(EXPR current_at "0x${current}")
  set(regions_definitions "REGION_COUNT_AT=${count_at};REGION_CURRENT_AT=${current_at}")
endif()
