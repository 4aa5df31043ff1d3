# Run by the install: writes the systemd units from packaging/systemd into
# lib/systemd/system of the install, naming the program by its full path
# under the prefix of this install (CMAKE_INSTALL_PREFIX here is the one of
# `cmake --install --prefix`, or /usr when cpack installs), and the
# documents' folder the same way. The units are made in a folder of the
# build tree for that prefix and DESTDIR, so that installs that run at once
# do not share one.
foreach(name BIN_DIR DOC_DIR)
  set(QUENVAR_${name} "${QUENVAR_UNITS_${name}}")
  if(NOT IS_ABSOLUTE "${QUENVAR_${name}}")
    set(QUENVAR_${name} "${CMAKE_INSTALL_PREFIX}/${QUENVAR_${name}}")
  endif()
endforeach()

string(MD5 key "$ENV{DESTDIR}|${CMAKE_INSTALL_PREFIX}")
set(made "${QUENVAR_UNITS_MADE}/${key}")
set(units "")
foreach(unit quenvar-publish.service quenvar-publish-watch.service quenvar-publish.timer)
  configure_file("${QUENVAR_UNITS_SOURCE}/${unit}" "${made}/${unit}" @ONLY)
  list(APPEND units "${made}/${unit}")
endforeach()
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/system" TYPE FILE
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ FILES ${units})
