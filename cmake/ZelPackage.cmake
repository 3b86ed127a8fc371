# The Debian package, made by CPack's DEB generator from the install rules:
# the programs, the plug-in and the libraries, the catalogues, the examples,
# the manual pages and the completion, with the package's copyright and
# changelog; the headers (component dev) stay out of it. The run-time
# dependencies are found by dpkg-shlibdeps. scripts/package.sh builds it.
set(ZEL_PACKAGE_MAINTAINER "zel maintainers <maintainers@zel.example>")

# What every Debian package carries in its documentation folder.
set(zel_changelog ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${zel_changelog}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
  COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/packaging/changelog > ${zel_changelog}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog)
add_custom_target(zel_package_docs ALL DEPENDS ${zel_changelog})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${zel_changelog}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zel)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${ZEL_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "restart, start and stop monitoring agents from the command line")
set(CPACK_PACKAGE_DESCRIPTION
  "zelcli runs the restartagent command plug-in of a distributed monitoring\n"
  "system: it restarts, starts and stops remote agents through the monitoring\n"
  "server, and the agents of this machine directly. zelcli agents lists what the\n"
  "server knows, config files hold profiles of settings, and zelsim, a\n"
  "simulated monitoring server, runs the demo site on its own or inside zelcli.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
  ${CMAKE_BINARY_DIR}/lib)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Everything but the headers (component dev).
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};zel;Unspecified;/")
include(CPack)
