# `cpack -G DEB` in a build of the package preset: one Debian package, vex, of the tools, the
# extension, the plug-ins, the manual pages, the data and the services' units (cmake/Install.cmake).
# Its dependencies are the shared libraries the binaries need, found by dpkg-shlibdeps (the platform
# libraries are the package's own, private in /usr/lib/vex), and adduser for the services' user.
set(CPACK_PACKAGE_NAME vex)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "vex")
set(CPACK_PACKAGE_CONTACT "vex maintainers <maintainers@vex.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "group buffer pool tables of a data-sharing group, over SQL and for Prometheus")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "The group buffer pool and connection table plug-ins of a monitoring agent's
 SQL data server, with the platform they run on: vexquery runs SQLite SQL over
 the group tables, vexmkdb builds group databases from SQL, CSV and JSON lines,
 vexexporter serves them as Prometheus metrics, and vexmember answers for one
 member node over gRPC.  The systemd units of vexexporter and vexmember run
 them as the system user vex, with their command lines in /etc/vex.")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${CMAKE_BINARY_DIR}/host" "${CMAKE_BINARY_DIR}/host/rastrc"
  "${CMAKE_BINARY_DIR}/host/plugreg" "${CMAKE_BINARY_DIR}/host/hostbase" "${CMAKE_BINARY_DIR}/host/hostreq"
  "${CMAKE_BINARY_DIR}/host/dataserver" "${CMAKE_BINARY_DIR}/host/vtab")
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${PROJECT_SOURCE_DIR}/data/service/debian/postinst"
  "${PROJECT_SOURCE_DIR}/data/service/debian/postrm" "${PROJECT_SOURCE_DIR}/data/service/debian/conffiles")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
include(CPack)
