# Run by cpack after it has made the packages, before it copies them out.
# CPack's DEB generator gives the three members of the ar archive around the
# package (debian-binary, control.tar.*, data.tar.*) the modes of the files
# it wrote them from, so the umask of the cpack run reaches the package.
# This sets each member's mode to 100644, as dpkg-deb writes it. The headers
# are ASCII; dd writes the new field in place.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

set(mode "100644  ")  # the 8-byte field, padded with spaces
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  file(READ ${deb} magic LIMIT 8)
  if(NOT magic STREQUAL "!<arch>\n")
    message(FATAL_ERROR "Not an ar archive: ${deb}")
  endif()
  file(SIZE ${deb} size)
  set(offset 8)
  while(offset LESS size)
    # name 16, time 12, owner 6, group 6, mode 8, size 10, end "`\n"
    file(READ ${deb} header OFFSET ${offset} LIMIT 60)
    string(LENGTH "${header}" length)
    if(NOT length EQUAL 60 OR NOT header MATCHES "`\n$")
      message(FATAL_ERROR "Bad ar member header at byte ${offset} of ${deb}")
    endif()
    string(SUBSTRING "${header}" 48 10 member_size)
    string(STRIP "${member_size}" member_size)
    string(SUBSTRING "${header}" 40 8 member_mode)
    if(NOT member_mode STREQUAL mode)
      math(EXPR field "${offset} + 40")
      execute_process(
        COMMAND sh -c "printf '%s' \"$2\" | dd of=\"$0\" bs=1 seek=\"$1\" conv=notrunc status=none"
                ${deb} ${field} ${mode}
        RESULT_VARIABLE status ERROR_VARIABLE error)
      if(NOT status EQUAL 0)
        message(FATAL_ERROR "dd: ${status}: ${error}")
      endif()
    endif()
    # Members start at even offsets.
    math(EXPR offset "${offset} + 60 + ${member_size} + ${member_size} % 2")
  endwhile()
endforeach()
