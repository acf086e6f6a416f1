# Lays out the installer folder and packs it (cmake -P, run by the
# release_package target):
#   -DOUT=<folder> -DNAME=<package name> -DVERSION=<x.y.z>
#   -DINSTALLER=<twyninst.exe> -DPROGRAM64=<twyndor.exe> -DPROGRAM32=<32-bit twyndor.exe>
#   -DNOTE=<release note> [-DHELP=<help file>]
set(folder ${OUT}/${NAME})
file(REMOVE_RECURSE ${folder} ${OUT}/${NAME}.zip)
file(MAKE_DIRECTORY ${folder})

# The installer looks for its payloads beside itself under these names.
# name|source|what it is
set(entries "twyninst.exe|${INSTALLER}|the installer, 64-bit"
            "twyn_64x.tmp|${PROGRAM64}|twyndor.exe, 64-bit"
            "twyn_32x.tmp|${PROGRAM32}|twyndor.exe, 32-bit (i686)"
            "twyn_txt.tmp|${NOTE}|the release note, readme.txt")
if(HELP AND EXISTS ${HELP})
  list(APPEND entries "twyn_chm.tmp|${HELP}|the help file, twyndor.chm")
endif()
set(versions "TWYNDOR ${VERSION}\n\n")
set(sums "")
foreach(entry ${entries})
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 name)
  list(GET fields 1 source)
  list(GET fields 2 what)
  if(NOT EXISTS ${source})
    message(FATAL_ERROR "release package: ${source} is missing")
  endif()
  file(COPY_FILE ${source} ${folder}/${name})
  file(SIZE ${folder}/${name} size)
  string(APPEND versions "${name}  ${VERSION}  ${size} bytes  ${what}\n")
  file(SHA256 ${folder}/${name} sum)
  string(APPEND sums "${sum}  ${name}\n")
endforeach()
if(NOT HELP OR NOT EXISTS ${HELP})
  string(APPEND versions "\nNo help file in this release: twyn_chm.tmp is absent and the installer says so.\n")
endif()
file(WRITE ${folder}/VERSIONS.txt ${versions})
file(SHA256 ${folder}/VERSIONS.txt sum)
string(APPEND sums "${sum}  VERSIONS.txt\n")
file(WRITE ${folder}/SHA256SUMS ${sums})

execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${OUT}/${NAME}.zip --format=zip ${NAME}
                WORKING_DIRECTORY ${OUT} RESULT_VARIABLE packed)
if(NOT packed EQUAL 0)
  message(FATAL_ERROR "release package: zip failed")
endif()
file(SHA256 ${OUT}/${NAME}.zip sum)
file(WRITE ${OUT}/${NAME}.zip.sha256 "${sum}  ${NAME}.zip\n")
message(STATUS "release package: ${OUT}/${NAME}.zip")
