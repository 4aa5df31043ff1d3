# Read by cpack before it makes each package. Sets SOURCE_DATE_EPOCH,
# unless the caller has set it: the time of the last commit in a git
# checkout, else the date of the newest entry in packaging/changelog. CPack
# dates every archive member with it (and, with it set, leaves the time out
# of the .deb's gzip headers), and strip writes it into the PE header of the
# Quenvar.exe that goes into the zip. Worked out at each run, so it follows
# new commits in a build tree configured before them.
if(NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  return()
endif()

set(source ${CPACK_QUENVAR_SOURCE_DIR})
set(epoch "")
if(EXISTS ${source}/.git)
  execute_process(COMMAND git -C ${source} log -1 --format=%ct
    RESULT_VARIABLE status OUTPUT_VARIABLE epoch ERROR_VARIABLE error
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0 OR NOT epoch MATCHES "^[0-9]+$")
    message(WARNING "No commit time from git (${status}: ${error}); "
                    "the packages take the date of packaging/changelog")
    set(epoch "")
  endif()
endif()

if(epoch STREQUAL "")
  execute_process(COMMAND dpkg-parsechangelog -l ${source}/packaging/changelog -STimestamp
    RESULT_VARIABLE status OUTPUT_VARIABLE epoch ERROR_VARIABLE error
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0 OR NOT epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "No date from packaging/changelog (dpkg-parsechangelog ${status}: ${error})")
  endif()
endif()

set(ENV{SOURCE_DATE_EPOCH} ${epoch})
