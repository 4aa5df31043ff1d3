# Install rules and packages: a .deb and an .rpm for Linux, a .zip for
# Windows.
include(GNUInstallDirs)

if(WIN32)
  # The zip holds the program and the publish command, the licence, the
  # README and the examples side by side.
  install(TARGETS Quenvar quenvar-publish RUNTIME DESTINATION .)
  install(FILES LICENSE README.md DESTINATION .)
  install(DIRECTORY examples/ DESTINATION examples)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x86_64)
else()
  # Debian's layout: documents under the package's name, the man page and
  # the changelog compressed with gzip -9n, and `quenvar`, the name users
  # type, as a link beside the program (with its man page).
  set(doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/quenvar)
  set(man_page ${CMAKE_BINARY_DIR}/Quenvar.1.gz)
  set(publish_man_page ${CMAKE_BINARY_DIR}/quenvar-publish.1.gz)
  set(changelog ${CMAKE_BINARY_DIR}/changelog.gz)
  set(compressed_docs "")
  foreach(document doc/Quenvar.1 doc/quenvar-publish.1 packaging/changelog)
    get_filename_component(name ${document} NAME)
    set(compressed ${CMAKE_BINARY_DIR}/${name}.gz)
    add_custom_command(OUTPUT ${compressed}
      COMMAND sh -c "gzip -9n -c \"$0\" > \"$1\"" ${CMAKE_CURRENT_SOURCE_DIR}/${document} ${compressed}
      DEPENDS ${document} VERBATIM)
    list(APPEND compressed_docs ${compressed})
  endforeach()
  add_custom_target(quenvar_compressed_docs ALL DEPENDS ${compressed_docs})
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/links)
  file(CREATE_LINK Quenvar ${CMAKE_BINARY_DIR}/links/quenvar SYMBOLIC)
  file(CREATE_LINK Quenvar.1.gz ${CMAKE_BINARY_DIR}/links/quenvar.1.gz SYMBOLIC)

  install(TARGETS Quenvar quenvar-publish RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${CMAKE_BINARY_DIR}/links/quenvar DESTINATION ${CMAKE_INSTALL_BINDIR})
  # Where systemd looks for the units of packages; the package enables none.
  # They name the program and the documents where this install puts them,
  # so they are made when installing, for the prefix of that install: /usr in
  # the packages, the --prefix of `cmake --install`.
  install(CODE "set(QUENVAR_UNITS_SOURCE \"${CMAKE_CURRENT_SOURCE_DIR}/packaging/systemd\")
    set(QUENVAR_UNITS_BIN_DIR \"${CMAKE_INSTALL_BINDIR}\")
    set(QUENVAR_UNITS_DOC_DIR \"${doc_dir}\")
    set(QUENVAR_UNITS_MADE \"${CMAKE_BINARY_DIR}/systemd-units\")
    include(\"${CMAKE_CURRENT_SOURCE_DIR}/cmake/install_systemd_units.cmake\")")
  # The system user the service runs as, made by the packages' scripts.
  install(FILES packaging/quenvar.sysusers DESTINATION lib/sysusers.d RENAME quenvar.conf)
  install(FILES ${man_page} ${CMAKE_BINARY_DIR}/links/quenvar.1.gz ${publish_man_page}
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES README.md packaging/copyright ${changelog} DESTINATION ${doc_dir})
  install(DIRECTORY examples/ DESTINATION ${doc_dir}/examples)
  set(CPACK_GENERATOR DEB RPM)
endif()

set(CPACK_PACKAGE_NAME quenvar)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "converts a list of proxy servers into a PAC file")
set(CPACK_PACKAGE_DESCRIPTION
  "Quenvar turns a plain text list of proxy servers, one host:port a line,\n"
  "into a Proxy Auto-Config (PAC) file: the script a web browser loads to\n"
  "choose a proxy. The script returns every proxy of the list in order, so\n"
  "the browser tries them one after the other. An optional common file adds\n"
  "script text, such as a rule that sends plain host names DIRECT.\n"
  "quenvar-publish replaces a PAC file that a web server serves in one step,\n"
  "so that clients never fetch a part of it.")
string(CONCAT CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
# The project has no address of its own yet: one at a reserved example domain.
set(CPACK_PACKAGE_CONTACT "Quenvar developers <quenvar@example.org>")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# pactester, with which quenvar-publish checks a PAC file before it replaces
# the served one: installed by default with the package.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS libpacparser1)
set(CPACK_STRIP_FILES ON)
# The user quenvar and the folders of the service, made at installation:
# with systemd-sysusers where there is one, else with adduser. The units
# are stopped and disabled on removal and restarted after an upgrade; a
# purge takes /var/lib/quenvar away too.
set(CPACK_DEBIAN_PACKAGE_DEPENDS adduser)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_SOURCE_DIR}/packaging/deb/postinst
  ${CMAKE_CURRENT_SOURCE_DIR}/packaging/deb/prerm ${CMAKE_CURRENT_SOURCE_DIR}/packaging/deb/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# lintian's overrides, which only the .deb holds.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/cpack_deb_only_files.cmake)

# The RPM, from the same install rules as the .deb.
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_RELEASE 1)
set(CPACK_RPM_PACKAGE_LICENSE MIT)
set(CPACK_RPM_PACKAGE_GROUP "Applications/Internet")
set(CPACK_RPM_PACKAGE_SUMMARY "Converts a list of proxy servers into a PAC file")
set(CPACK_RPM_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_RPM_PACKAGE_VENDOR "Quenvar developers")
set(CPACK_RPM_POST_INSTALL_SCRIPT_FILE ${CMAKE_CURRENT_SOURCE_DIR}/packaging/rpm/post)
# The units disabled and stopped on erase and restarted after an upgrade, as
# with the .deb; an RPM has no purge, so the folders stay.
set(CPACK_RPM_PRE_UNINSTALL_SCRIPT_FILE ${CMAKE_CURRENT_SOURCE_DIR}/packaging/rpm/preun)
set(CPACK_RPM_POST_UNINSTALL_SCRIPT_FILE ${CMAKE_CURRENT_SOURCE_DIR}/packaging/rpm/postun)
# At the end of an upgrade, the watch service in the place of an enabled
# path unit of an older package, as the .deb's postinst does.
set(CPACK_RPM_POST_TRANS_SCRIPT_FILE ${CMAKE_CURRENT_SOURCE_DIR}/packaging/rpm/posttrans)
# Every file lies where the .deb has it, but the lintian overrides.
set(CPACK_PACKAGE_RELOCATABLE OFF)
# Folders that the system's own packages hold: listing them in this package
# would make it their owner too.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
  /usr/lib/systemd /usr/lib/systemd/system /usr/lib/sysusers.d /usr/share/man /usr/share/man/man1)
# Reproducible: rpmbuild takes the build time from SOURCE_DATE_EPOCH, clamps
# every file's time to it and records a fixed build host. No links under
# /usr/lib/.build-id, which the .deb does not have either.
set(CPACK_RPM_SPEC_MORE_DEFINE
  "%define use_source_date_epoch_as_buildtime 1
%define clamp_mtime_to_source_date_epoch 1
%define _buildhost reproducible
%define _build_id_links none
%define packager ${CPACK_PACKAGE_CONTACT}")
include(CPack)

if(BUILD_TESTING)
  # The systemd units, installed into scratch roots under /usr and
  # /usr/local: systemd-analyze verify as installed and with the example
  # drop-in, and the service's command line run.
  if(NOT WIN32)
    add_test(NAME systemd.units
      COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tools/systemd_units_test.sh
              ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_BINARY_DIR})
    set_tests_properties(systemd.units PROPERTIES LABELS systemd)
  endif()
  # Builds the package, unpacks it into a scratch folder and runs what it
  # holds. The .deb is made from a release build: a debug build has neither
  # the hardening that lintian checks nor the static runtime.
  if(NOT WIN32 AND QUENVAR_RELEASE_BUILD)
    # The packages, made as the package workflow makes them (clang against
    # the Debian 11 sysroot) in a tree of their own, for the tests below.
    set(package_tree ${CMAKE_BINARY_DIR}/package-tree)
    add_test(NAME package.build
      COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tools/package_build.sh ${CMAKE_CURRENT_SOURCE_DIR}
              ${package_tree})
    set_tests_properties(package.build PROPERTIES
      LABELS package FIXTURES_SETUP quenvar_packages PROCESSORS 2)
    add_test(NAME package.deb
      COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tools/package_test.sh deb ${package_tree})
    set_tests_properties(package.deb PROPERTIES LABELS package FIXTURES_REQUIRED quenvar_packages)
    # The .deb installed into a Debian 12 root under a running systemd, its
    # units started there, and nginx serving what they publish.
    add_test(NAME systemd.boot
      COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tools/systemd_boot_test.sh
              ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_BINARY_DIR} ${package_tree})
    set_tests_properties(systemd.boot PROPERTIES
      LABELS systemd SKIP_RETURN_CODE 77 TIMEOUT 600 FIXTURES_REQUIRED quenvar_packages)
    # The .rpm: rpmlint, the same files as the .deb, installed by rpm into a
    # scratch root and run from there.
    add_test(NAME package.rpm
      COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tools/package_test.sh rpm ${package_tree})
    set_tests_properties(package.rpm PROPERTIES LABELS package FIXTURES_REQUIRED quenvar_packages)
    # The glibc symbol versions and libraries the packaged programs need,
    # and the dependencies the packages declare for them.
    add_test(NAME package.symbols
      COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tools/package_symbols_test.sh ${package_tree})
    set_tests_properties(package.symbols PROPERTIES LABELS package FIXTURES_REQUIRED quenvar_packages)
    # The sysroot they were built against: relative links, and a manifest
    # that pins other bytes refused.
    add_test(NAME package.sysroot
      COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tools/debian_sysroot_test.sh ${CMAKE_CURRENT_SOURCE_DIR})
    set_tests_properties(package.sysroot PROPERTIES LABELS package FIXTURES_REQUIRED quenvar_packages)
    # Debian 11: a root made by debootstrap (and cached), the .deb installed
    # into a copy of it, and the CLI test programs run against the .deb's
    # programs under its loader and libraries.
    set(debian11_test bash ${CMAKE_CURRENT_SOURCE_DIR}/tools/debian11_test.sh)
    add_test(NAME package.debian11.root COMMAND ${debian11_test} root ${package_tree})
    set_tests_properties(package.debian11.root PROPERTIES LABELS package SKIP_RETURN_CODE 77
      FIXTURES_SETUP quenvar_debian11 FIXTURES_REQUIRED quenvar_packages)
    add_test(NAME package.debian11.install COMMAND ${debian11_test} install ${package_tree})
    set_tests_properties(package.debian11.install PROPERTIES LABELS package SKIP_RETURN_CODE 77
      FIXTURES_REQUIRED "quenvar_packages;quenvar_debian11")
    # The programs started through one path each, a script that hands them
    # to the loader, as the tests' own shell scripts want. The memory tests
    # put the loader itself in front instead: their lowest address-space
    # limits would end the shell, not the program.
    foreach(program cli fault_cli safe_writing_cli publish memory_cli)
      set(start wrapper)
      if(program STREQUAL "memory_cli")
        set(start loader)
      endif()
      add_test(NAME package.debian11.${program}
        COMMAND ${debian11_test} cli ${package_tree} ${start} $<TARGET_FILE:quenvar_${program}_tests>)
      set_tests_properties(package.debian11.${program} PROPERTIES LABELS package SKIP_RETURN_CODE 77
        FIXTURES_REQUIRED "quenvar_packages;quenvar_debian11")
    endforeach()
    # The README's apt-get line and package command, run in a fresh Debian 12
    # root (made once and cached) that holds minbase and that line's packages
    # alone: the command makes the .deb and the .rpm there.
    add_test(NAME package.fresh_debian12
      COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tools/package_fresh_root_test.sh ${CMAKE_CURRENT_SOURCE_DIR})
    set_tests_properties(package.fresh_debian12 PROPERTIES
      LABELS package SKIP_RETURN_CODE 77 TIMEOUT 1500)
    # Two clones of the commit in other folders build the .deb, the .rpm and
    # the .zip again with the package presets; both builds have to give the
    # same bytes. It builds the Windows
    # program too, so it needs the cross compiler and Wine of the windows
    # preset.
    add_test(NAME package.reproducible
      COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tools/reproducible_test.sh ${CMAKE_CURRENT_SOURCE_DIR})
    set_tests_properties(package.reproducible PROPERTIES
      LABELS package SKIP_RETURN_CODE 77 PROCESSORS 2 TIMEOUT 600)
  elseif(CMAKE_CROSSCOMPILING)
    add_test(NAME windows.package.zip
      COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tools/package_test.sh zip ${CMAKE_BINARY_DIR}
              ${QUENVAR_WINE_RUN})
  endif()
endif()
