# Installation and the Debian package. The program looks for its cache and its window module
# beside its own file, so everything of its own lives in one folder, lib/quorvane, and
# bin/quorvane is a link to it. There the cache is a link to the IEEE list that Debian's
# update-ieee-data refreshes (/var/lib/ieee-data/oui.csv, which the ieee-data package first
# links to its own copy): the vendors stay current, no run needs the network, and the
# program never writes through the link, so no file of dpkg's is ever changed.
# No copy of the list is installed: a usable cache is never replaced, so a copy would go
# stale for good. (The build tree keeps its seed copy, for the first run offline.)
include(GNUInstallDirs)
set(QUORVANE_INSTALL_DIR lib/quorvane)

set(links ${CMAKE_BINARY_DIR}/install-links)
file(MAKE_DIRECTORY ${links}/bin)
file(CREATE_LINK ../${QUORVANE_INSTALL_DIR}/quorvane ${links}/bin/quorvane SYMBOLIC)

install(TARGETS quorvane RUNTIME DESTINATION ${QUORVANE_INSTALL_DIR})
install(FILES ${links}/bin/quorvane DESTINATION ${CMAKE_INSTALL_BINDIR})
# The cache's link is made when installing, from the prefix in force then (cmake --install
# --prefix may differ from the configured one): relative within one top-level folder, as
# Debian wants links within /usr, absolute across them.
configure_file(cmake/link_cache.cmake.in link_cache.cmake @ONLY)
install(SCRIPT ${CMAKE_BINARY_DIR}/link_cache.cmake)

if(QUORVANE_WINDOW)
  install(TARGETS quorvane_window LIBRARY DESTINATION ${QUORVANE_INSTALL_DIR})
  install(FILES docs/quorvane.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  # For software centres, which list desktop applications by their AppStream metainfo.
  install(FILES docs/org.quorvane.quorvane.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  install(FILES docs/quorvane.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  install(FILES docs/quorvane.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps)
endif()
# Stripped (as for the package) the way Debian strips its own programs: the compilers' .comment
# notes go too.
set(stripped $<TARGET_FILE_NAME:quorvane>)
if(QUORVANE_WINDOW)
  list(APPEND stripped $<TARGET_FILE_NAME:quorvane_window>)
endif()
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(name IN ITEMS ${stripped})
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${QUORVANE_INSTALL_DIR}/\${name}\" COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
  endif()")

# Debian wants the manual page and the changelog compressed, without a time stamp.
find_program(GZIP gzip REQUIRED)
add_custom_command(OUTPUT quorvane.1.gz changelog.gz
  COMMAND ${GZIP} -9nc ${PROJECT_SOURCE_DIR}/docs/quorvane.1 > quorvane.1.gz
  COMMAND ${GZIP} -9nc ${PROJECT_SOURCE_DIR}/docs/changelog > changelog.gz
  DEPENDS docs/quorvane.1 docs/changelog
  VERBATIM)
add_custom_target(compressed_docs ALL DEPENDS quorvane.1.gz changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/quorvane.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES docs/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${CMAKE_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME quorvane)
set(CPACK_PACKAGE_VENDOR "Quorvane")
set(CPACK_PACKAGE_CONTACT "Quorvane developers <developers@quorvane.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert WiGLE survey exports into a spreadsheet CSV with vendor names")
set(CPACK_PACKAGE_DESCRIPTION
  "Quorvane turns the CSV export of the WiGLE Wi-Fi survey app into a
twelve-column CSV for a spreadsheet template and adds a Vendor column: the
organisation that the IEEE assigned each MAC address's OUI to, taken from the
list of the ieee-data package. It runs from the command line or, started
without arguments, as a small window.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # quorvane_VERSION_amd64.deb
# A cross build is packed for the machine it was built for, not for this one.
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # Depends from the libraries the program and the module link
# Not found by the above: libcurl is opened with dlopen when a download begins (so command-line
# runs do not pay for loading it), from the version that has CURLOPT_PROTOCOLS_STR on; and the
# cache is a link to ieee-data's list.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= ${QUORVANE_CURL_MINIMUM}), ieee-data")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# CPack gives a package with a shared object under /usr/lib a postinst and a postrm that run
# ldconfig. The window module is private, loaded from beside the program and never through the
# linker's cache, so Debian counts that call as a fault; CPack leaves out its own scripts of
# the names that the package brings, and these two name no files: the package has none.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${CMAKE_BINARY_DIR}/no-maintainer-scripts/postinst"
  "${CMAKE_BINARY_DIR}/no-maintainer-scripts/postrm")
include(CPack)
