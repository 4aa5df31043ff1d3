# Install rules and packages: a .deb for Linux, a .zip for Windows.
include(GNUInstallDirs)

if(WIN32)
  # The zip holds the program, the README and the examples side by side.
  install(TARGETS Quenvar RUNTIME DESTINATION .)
  install(FILES README.md DESTINATION .)
  install(DIRECTORY examples/ DESTINATION examples)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x86_64)
else()
  install(TARGETS Quenvar RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES doc/Quenvar.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(DIRECTORY examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
  set(CPACK_GENERATOR DEB)
endif()

set(CPACK_PACKAGE_NAME quenvar)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Converts a list of proxy servers into a PAC file")
set(CPACK_PACKAGE_CONTACT "Quenvar developers")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)

if(BUILD_TESTING)
  # Builds the package, unpacks it into a scratch folder and runs what it holds.
  if(NOT WIN32)
    add_test(NAME package.deb
      COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tools/package_test.sh deb ${CMAKE_BINARY_DIR})
    set_tests_properties(package.deb PROPERTIES LABELS package)
  elseif(CMAKE_CROSSCOMPILING)
    add_test(NAME windows.package.zip
      COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tools/package_test.sh zip ${CMAKE_BINARY_DIR}
              ${QUENVAR_WINE_RUN})
  endif()
endif()
