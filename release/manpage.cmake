# Makes a manual page from its template in man/ (cmake -P): the version and
# the release date in its header, the installed files' paths from the
# install prefix the build was configured with.
#   -DTEMPLATE=man/check.1 -DOUTPUT=out.1 -DVERSION=1.0.0 -DEPOCH=seconds
#   -DDATADIR=/usr/share/dosutils
execute_process(COMMAND date -u -d @${EPOCH} +%Y-%m-%d RESULT_VARIABLE rc
                OUTPUT_VARIABLE date OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "no date for ${EPOCH}")
endif()
# A path is roff text: its hyphens are hyphens, never a break.
string(REPLACE "-" "\\-" datadir "${DATADIR}")
file(READ ${TEMPLATE} page)
string(REPLACE "@PROJECT_VERSION@" "${VERSION}" page "${page}")
string(REPLACE "@DOSUTILS_PAGE_DATE@" "${date}" page "${page}")
string(REPLACE "@DOSUTILS_PAGE_DATADIR@" "${datadir}" page "${page}")
if(page MATCHES "@[A-Z_]+@")
  message(FATAL_ERROR "${TEMPLATE}: ${CMAKE_MATCH_0} is not filled in")
endif()
file(WRITE ${OUTPUT}.tmp "${page}")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
