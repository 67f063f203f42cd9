# cmake --install: the tree below PREFIX, which works wherever it is moved, as every run path is
# relative to the file that holds it ($ORIGIN):
#   bin/vexquery, bin/vexmkdb, bin/vexmember     the tools (run path ../lib)
#   lib/librastrc.so ... lib/libvexsqlite.so     the platform libraries and the sqlite3 extension
#   lib/vexroute.so                              the route to member agents, which the hubs load only for
#                                                a group that names any (where the build has gRPC)
#   lib/vexcollectors.so                         the collectors file's reader, which vexquery loads for
#                                                its metrics form only (where the build has yaml-cpp)
#   lib/vex/plugins/libvexgbppl.so, libvexgbpcl.so   the table plug-ins (run path ../..)
#   share/vex/group_schema.sql, demo_group.sql, demo_group.db, LICENSE
#   share/vex/monitoring/    the Prometheus scrape configuration, alert rules and Grafana dashboard
#   bin/vexexporter          the metrics endpoint, where cpp-httplib is there to build it
#   share/man/man1/          the tools' manual pages
# The tool and the extension find the plug-ins and the data from their own location (host/vtab).
# VEX_INSTALL_LIB_DIR (the root CMakeLists.txt) moves the platform libraries.
#
# The tools and the platform libraries are built with these run paths already: the build tree has them
# in the same places relative to each other (build/host/tools, build/host/member, build/host/lib), so the
# run path names the folder of the libraries in both trees, and install has nothing to rewrite.  (A run
# path rewritten at install is padded in the build tree with an empty entry, which the loader takes for
# the working directory.)
set(VEX_INSTALL_PLUGIN_DIR lib/vex/plugins)
file(RELATIVE_PATH plugin_to_libraries "/prefix/${VEX_INSTALL_PLUGIN_DIR}" "/prefix/${VEX_INSTALL_LIB_DIR}")

install(TARGETS vexquery vexmkdb RUNTIME DESTINATION bin)
set_target_properties(vexquery vexmkdb PROPERTIES INSTALL_RPATH "$ORIGIN/../${VEX_INSTALL_LIB_DIR}"
  BUILD_WITH_INSTALL_RPATH ON)
# bin/vexmember, the member agent, where the build has gRPC.
if(VEX_HAVE_GRPC)
  install(TARGETS vexmember RUNTIME DESTINATION bin)
  set_target_properties(vexmember PROPERTIES INSTALL_RPATH "$ORIGIN/../${VEX_INSTALL_LIB_DIR}"
    BUILD_WITH_INSTALL_RPATH ON)
endif()

set(platform_libraries rastrc plugreg hostbase hostreq vexsqlservice vexdshost_product vexsqlite)
install(TARGETS ${platform_libraries} LIBRARY DESTINATION ${VEX_INSTALL_LIB_DIR})
set_target_properties(${platform_libraries} PROPERTIES INSTALL_RPATH "$ORIGIN" BUILD_WITH_INSTALL_RPATH ON
  LIBRARY_OUTPUT_DIRECTORY "${VEX_LIBRARY_DIR}")

if(VEX_HAVE_GRPC)
  install(TARGETS vexroute LIBRARY DESTINATION ${VEX_INSTALL_LIB_DIR})
endif()
if(TARGET vexcollectors)
  install(TARGETS vexcollectors LIBRARY DESTINATION ${VEX_INSTALL_LIB_DIR})
endif()

install(TARGETS vexgbppl vexgbpcl LIBRARY DESTINATION ${VEX_INSTALL_PLUGIN_DIR})
# A host loads the plug-ins with the platform libraries already in the process, but for one that does not
# (a benchmark with its own path entry) their run path names the libraries' folder in the build tree,
# then in the installed tree; the other tree's entry names no folder there.
set_target_properties(vexgbppl vexgbpcl PROPERTIES
  INSTALL_RPATH "$ORIGIN/../host/${VEX_INSTALL_LIB_DIR};$ORIGIN/${plugin_to_libraries}" BUILD_WITH_INSTALL_RPATH ON)

install(FILES "${VEX_GROUP_SCHEMA}" "${VEX_DEMO_SCRIPT}" "${VEX_DEMO_DB}" DESTINATION share/vex)

install(FILES "${PROJECT_SOURCE_DIR}/LICENSE" DESTINATION share/vex)
install(DIRECTORY "${PROJECT_SOURCE_DIR}/data/monitoring/" DESTINATION share/vex/monitoring)
if(TARGET vexexporter)
  install(TARGETS vexexporter RUNTIME DESTINATION bin)
  set_target_properties(vexexporter PROPERTIES INSTALL_RPATH "$ORIGIN/../${VEX_INSTALL_LIB_DIR}"
    BUILD_WITH_INSTALL_RPATH ON)
endif()
set(manual_pages vexquery vexmkdb)
if(TARGET vexexporter)
  list(APPEND manual_pages vexexporter)
endif()
if(VEX_HAVE_GRPC AND EXISTS "${PROJECT_SOURCE_DIR}/man/vexmember.1")
  list(APPEND manual_pages vexmember)
endif()
option(VEX_COMPRESS_MANUALS "Install the manual pages compressed (gzip -9n), as a Debian package has them" OFF)
foreach(page ${manual_pages})
  set(source "${PROJECT_SOURCE_DIR}/man/${page}.1")
  if(VEX_COMPRESS_MANUALS)
    set(compressed "${PROJECT_BINARY_DIR}/man/${page}.1.gz")
    add_custom_command(OUTPUT "${compressed}"
      COMMAND "${CMAKE_COMMAND}" -E make_directory "${PROJECT_BINARY_DIR}/man"
      COMMAND sh -c "gzip -9n -c '${source}' > '${compressed}'"
      DEPENDS "${source}" VERBATIM)
    list(APPEND compressed_pages "${compressed}")
    install(FILES "${compressed}" DESTINATION share/man/man1)
  else()
    install(FILES "${source}" DESTINATION share/man/man1)
  endif()
endforeach()
if(VEX_COMPRESS_MANUALS)
  add_custom_target(vex_manual_pages ALL DEPENDS ${compressed_pages})
endif()

# The services' units and their configuration, for a system install (the Debian package): the
# systemd units of vexexporter and vexmember, /etc/vex/ with each one's command line, the licence as
# the package's copyright, and the manual pages compressed as Debian has them.
option(VEX_INSTALL_SERVICES "Install the systemd units and /etc/vex (a system install, as the package)" OFF)
if(VEX_INSTALL_SERVICES)
  set(service_dir "${PROJECT_SOURCE_DIR}/data/service")
  if(TARGET vexexporter)
    install(FILES "${service_dir}/vexexporter.service" DESTINATION lib/systemd/system)
    install(FILES "${service_dir}/vexexporter.conf" DESTINATION /etc/vex)
  endif()
  if(VEX_HAVE_GRPC)
    install(FILES "${service_dir}/vexmember.service" DESTINATION lib/systemd/system)
    install(FILES "${service_dir}/vexmember.conf" DESTINATION /etc/vex)
  endif()
  install(FILES "${service_dir}/debian/copyright" DESTINATION share/doc/vex)
  set(changelog "${PROJECT_BINARY_DIR}/debian/changelog.gz")
  add_custom_command(OUTPUT "${changelog}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${PROJECT_BINARY_DIR}/debian"
    COMMAND sh -c "gzip -9n -c '${service_dir}/debian/changelog' > '${changelog}'"
    DEPENDS "${service_dir}/debian/changelog" VERBATIM)
  add_custom_target(vex_changelog ALL DEPENDS "${changelog}")
  install(FILES "${changelog}" DESTINATION share/doc/vex)
endif()
