# Installs the manual page, run by `cmake --install` and cpack (cli/CMakeLists.txt sets the
# QUORVEX_MANUAL_* variables before it). The page names the documentation folder of the prefix
# it is installed into, which is known only now (`--prefix /usr/local`, or /usr in the package):
# the source's /usr/share/doc/quorvex-cli is replaced by it. Compressed as Debian ships manual
# pages, reproducibly (no name, no time stamp).
if(IS_ABSOLUTE "${QUORVEX_MANUAL_DOCDIR}")
  set(docdir "${QUORVEX_MANUAL_DOCDIR}")
else()
  set(docdir "${CMAKE_INSTALL_PREFIX}/${QUORVEX_MANUAL_DOCDIR}")
endif()
string(REPLACE "-" "\\-" docdir_roff "${docdir}")
file(READ "${QUORVEX_MANUAL_SOURCE}" manual)
string(REPLACE "/usr/share/doc/quorvex\\-cli" "${docdir_roff}" manual "${manual}")

set(destination "${CMAKE_INSTALL_PREFIX}/${QUORVEX_MANUAL_MANDIR}/man1")
set(folder "$ENV{DESTDIR}${destination}")
message(STATUS "Installing: ${folder}/quorvex-cli.1.gz")
file(MAKE_DIRECTORY "${folder}")
file(WRITE "${folder}/quorvex-cli.1" "${manual}")
execute_process(COMMAND gzip -9nf "${folder}/quorvex-cli.1" COMMAND_ERROR_IS_FATAL ANY)
file(CHMOD "${folder}/quorvex-cli.1.gz" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${destination}/quorvex-cli.1.gz")
