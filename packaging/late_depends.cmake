# Run by cpack before it makes a package (CPACK_PROJECT_CONFIG_FILE). For the Debian package,
# dpkg-shlibdeps gives the dependencies of what quorvex-cli links; the libraries it opens only
# when a run needs them are linked by a probe (packaging/late_libraries.cpp), whose dependencies,
# found the same way, are added here.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

# dpkg-shlibdeps reads the package's name from debian/control.
set(work "${CPACK_QUORVEX_SHLIBDEPS_DIR}")
file(MAKE_DIRECTORY "${work}/debian")
file(WRITE "${work}/debian/control"
  "Source: ${CPACK_PACKAGE_NAME}\n\nPackage: ${CPACK_PACKAGE_NAME}\nArchitecture: any\n")
execute_process(
  COMMAND dpkg-shlibdeps -O "${CPACK_QUORVEX_LATE_PROBE}"
  WORKING_DIRECTORY "${work}"
  OUTPUT_VARIABLE found
  ERROR_VARIABLE problems
  RESULT_VARIABLE failed)
if(failed OR NOT found MATCHES "shlibs:Depends=([^\n]+)")
  message(FATAL_ERROR "dpkg-shlibdeps found no dependencies of ${CPACK_QUORVEX_LATE_PROBE}: "
                      "${problems}")
endif()
if(CPACK_DEBIAN_PACKAGE_DEPENDS)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CPACK_DEBIAN_PACKAGE_DEPENDS}, ${CMAKE_MATCH_1}")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
endif()
