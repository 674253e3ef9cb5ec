# Makes the release floppy (cmake -P): a 1.44 MB FAT12 image with volume
# label DOSUTILS holding the DOS executables and READ.ME in DOS text form.
#   -DIMAGE=out.img -DREADME=READ.ME -DFILES=A.EXE;B.EXE -DEPOCH=seconds
#   -DMFORMAT=... -DMCOPY=...
# The serial number and every time stamp are fixed (SOURCE_DATE_EPOCH, in
# UTC), so the same files give the same image, byte for byte.

# READ.ME: CR LF lines, plain printable ASCII, or the build stops.
file(READ ${README} text)
if(NOT text MATCHES "^[ -~\n]*$")
  message(FATAL_ERROR "${README}: only printable ASCII and line ends belong in READ.ME")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
get_filename_component(dir ${IMAGE} DIRECTORY)
set(readme_dos ${dir}/READ.ME)
file(WRITE ${readme_dos} "${text}")

set(ENV{SOURCE_DATE_EPOCH} ${EPOCH})
set(ENV{TZ} UTC)
set(ENV{MTOOLS_SKIP_CHECK} 1)
set(ENV{MTOOLSRC} /dev/null)
file(REMOVE ${IMAGE} ${IMAGE}.tmp)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${command}: ${rc}")
  endif()
endfunction()

# 1.44 MB: 80 tracks, 2 sides, 18 sectors; FAT12 as mformat lays it out.
run(${MFORMAT} -C -i ${IMAGE}.tmp -f 1440 -v DOSUTILS -N 0D05C0DE ::)
foreach(f ${FILES} ${readme_dos})
  get_filename_component(name ${f} NAME)
  run(${MCOPY} -i ${IMAGE}.tmp ${f} ::${name})
endforeach()
file(RENAME ${IMAGE}.tmp ${IMAGE})
