# Real-mode DOS executables from the program sources, made by the same
# `cmake --build` as the native programs: g++ -m16 compiles freestanding
# 386 code, optimised across the whole program at the link (the image is
# small and every byte counts), and ld lays one flat segment behind an MZ
# header (dos16/link.ld).

set(DOS16_DIR ${CMAKE_CURRENT_LIST_DIR})
set(DOS16_OUTPUT_DIR ${CMAKE_BINARY_DIR}/dos)
set(DOS16_CXX ${CMAKE_CXX_COMPILER})
set(DOS16_FLAGS
  -m16 -march=i386 -mregparm=3 -mpreferred-stack-boundary=2
  -Oz -ffreestanding -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables
  -fno-threadsafe-statics -fno-pic -fno-pie -fno-stack-protector
  -fno-strict-aliasing -fomit-frame-pointer -fno-optimize-sibling-calls -ffunction-sections -fdata-sections
  -freg-struct-return -malign-data=abi -flto -mno-mmx -mno-sse -mno-80387 -fno-common -Wall -Wextra -std=c++17)

# add_dos_executable(target FILE.EXE SOURCES... [STACK bytes] [OPTIONS flags...])
# OPTIONS go to every compile and to the link, where the whole program is
# optimised.
function(add_dos_executable target exe)
  cmake_parse_arguments(ARG "" "STACK" "SOURCES;OPTIONS" ${ARGN})
  set(stack 1024)
  if(ARG_STACK)
    set(stack ${ARG_STACK})
  endif()
  set(objdir ${CMAKE_CURRENT_BINARY_DIR}/${target}.dos)
  set(includes -I${CMAKE_SOURCE_DIR} -I${DOS16_DIR})
  set(objects)
  foreach(src ${DOS16_DIR}/start.S ${ARG_SOURCES})
    get_filename_component(abs ${src} ABSOLUTE)
    get_filename_component(name ${src} NAME)
    set(obj ${objdir}/${name}.o)
    add_custom_command(
      OUTPUT ${obj}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${objdir}
      COMMAND ${DOS16_CXX} ${DOS16_FLAGS} ${ARG_OPTIONS} -DDOS16=1 ${includes}
              -MD -MF ${obj}.d -c ${abs} -o ${obj}
      DEPENDS ${abs}
      DEPFILE ${obj}.d
      COMMENT "Compiling ${name} for real mode"
      VERBATIM)
    list(APPEND objects ${obj})
  endforeach()
  set(out ${DOS16_OUTPUT_DIR}/${exe})
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${DOS16_OUTPUT_DIR}
    COMMAND ${DOS16_CXX} ${DOS16_FLAGS} ${ARG_OPTIONS} -nostdlib -static
            -Wl,-m,elf_i386 -Wl,--gc-sections -Wl,-e,_start
            -Wl,--defsym=STACK_SIZE=${stack} -Wl,-T,${DOS16_DIR}/link.ld
            -Wl,-Map,${objdir}/${exe}.map -o ${out} ${objects}
    DEPENDS ${objects} ${DOS16_DIR}/link.ld
    COMMENT "Linking ${exe}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${out})
endfunction()
