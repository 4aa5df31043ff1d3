# Run by cpack after it has made the packages, before it copies them out.
# CPack's ZIP generator adds the files in the order the file system lists
# them, with their owners and with local times. This makes each zip again
# from the same staged tree with Info-ZIP's zip: members in byte order of
# their names, no owners or extra times (-X), and every member dated
# SOURCE_DATE_EPOCH, written as UTC.
if(NOT CPACK_GENERATOR STREQUAL "ZIP")
  return()
endif()

set(epoch $ENV{SOURCE_DATE_EPOCH})
set(staged ${CPACK_TEMPORARY_DIRECTORY})
get_filename_component(parent ${staged} DIRECTORY)
get_filename_component(top ${staged} NAME)
file(GLOB_RECURSE members LIST_DIRECTORIES true RELATIVE ${parent} ${staged}/*)
list(SORT members)
list(JOIN members "\n" listing)
set(listing_file ${CPACK_TOPLEVEL_DIRECTORY}/zip-members.txt)
file(WRITE ${listing_file} "${listing}\n")

list(TRANSFORM members PREPEND ${parent}/ OUTPUT_VARIABLE paths)
execute_process(COMMAND touch -h -d @${epoch} ${paths}
  RESULT_VARIABLE status ERROR_VARIABLE error)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "touch: ${status}: ${error}")
endif()

list(LENGTH CPACK_PACKAGE_FILES count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "One zip from one staged tree, not: ${CPACK_PACKAGE_FILES}")
endif()
file(REMOVE ${CPACK_PACKAGE_FILES})
set(ENV{TZ} UTC0)
execute_process(COMMAND zip -X -q ${CPACK_PACKAGE_FILES} -@
  WORKING_DIRECTORY ${parent} INPUT_FILE ${listing_file}
  RESULT_VARIABLE status ERROR_VARIABLE error)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "zip (Info-ZIP, Debian package zip): ${status}: ${error}")
endif()
