# Makes the release floppy (cmake -P): a 1.44 MB FAT12 image with volume
# label DOSUTILS holding the DOS executables and READ.ME in DOS text form.
#   -DIMAGE=out.img -DREADME=READ.ME -DFILES=A.EXE;B.EXE -DEPOCH=seconds
#   -DMFORMAT=... -DMCOPY=...
#   -DIMAGE=out.img -DVERIFY=ON     (only checks that it is the image made)
# The serial number and every time stamp are fixed (SOURCE_DATE_EPOCH, in
# UTC), so the same files give the same image, byte for byte. The image is
# read-only (0444), so that dosrun opens it write-protected; IMAGE.made
# records what it was made from and its SHA-256. The build runs this every
# time: an image that is not the one its inputs make is made again, and the
# install refuses one that changed since.

set(record ${IMAGE}.made)

function(image_sum result)
  if(EXISTS ${IMAGE})
    file(SHA256 ${IMAGE} sum)
  else()
    set(sum missing)
  endif()
  set(${result} ${sum} PARENT_SCOPE)
endfunction()

if(VERIFY)
  image_sum(sum)
  set(made none)
  if(EXISTS ${record})
    file(STRINGS ${record} made REGEX "^image ")
  endif()
  if(NOT made STREQUAL "image ${sum}")
    message(FATAL_ERROR "${IMAGE} is not the image the build made (changed since): "
                        "run the build again")
  endif()
  return()
endif()

# What the image is made from: each file, READ.ME, the date, this script.
set(inputs "epoch ${EPOCH}")
foreach(f ${FILES} ${README} ${CMAKE_CURRENT_LIST_FILE})
  file(SHA256 ${f} sum)
  string(APPEND inputs " ${sum}")
endforeach()
image_sum(sum)
if(EXISTS ${record})
  file(READ ${record} before)
  if(before STREQUAL "inputs ${inputs}\nimage ${sum}\n")
    # The image these inputs make, untouched; read-only again if it was not.
    file(CHMOD ${IMAGE} PERMISSIONS OWNER_READ GROUP_READ WORLD_READ)
    return()
  endif()
endif()
message(STATUS "Making the release floppy ${IMAGE}")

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
file(REMOVE ${IMAGE} ${IMAGE}.tmp ${record})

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
file(CHMOD ${IMAGE}.tmp PERMISSIONS OWNER_READ GROUP_READ WORLD_READ)
file(RENAME ${IMAGE}.tmp ${IMAGE})
image_sum(sum)
file(WRITE ${record} "inputs ${inputs}\nimage ${sum}\n")
