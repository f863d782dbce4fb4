# The Windows build's portable zip, quorvane-VERSION-windows-x64.zip: a folder of that name
# with both programs, a README.txt, the licence and the notices of the runtime libraries that
# the programs carry (statically linked libstdc++, libgcc, mingw-w64 runtime, winpthreads, zlib). No cache goes in: a usable cache is never replaced, so
# the build machine's old copy of the IEEE list would keep every newer vendor blank for good;
# the first conversion downloads the list instead.
install(TARGETS quorvane quorvane_windowed RUNTIME DESTINATION .)
# Notepad, old and new, reads CR LF.
configure_file(docs/windows-README.txt.in README.txt @ONLY NEWLINE_STYLE CRLF)
configure_file(LICENSE LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
configure_file(docs/windows-NOTICES.txt NOTICES.txt @ONLY NEWLINE_STYLE CRLF)
install(FILES ${CMAKE_BINARY_DIR}/README.txt ${CMAKE_BINARY_DIR}/LICENSE.txt ${CMAKE_BINARY_DIR}/NOTICES.txt DESTINATION .)

set(CPACK_PACKAGE_NAME quorvane)
set(CPACK_PACKAGE_VENDOR "Quorvane")
set(CPACK_PACKAGE_FILE_NAME quorvane-${PROJECT_VERSION}-windows-x64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
