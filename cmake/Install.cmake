# cmake --install: the tree below PREFIX, which works wherever it is moved, as every run path is
# relative to the file that holds it ($ORIGIN):
#   bin/vexquery, bin/vexmkdb, bin/vexmember     the tools (run path ../lib)
#   lib/librastrc.so ... lib/libvexsqlite.so     the platform libraries and the sqlite3 extension
#   lib/vex/plugins/libvexgbppl.so, libvexgbpcl.so   the table plug-ins (run path ../..)
#   share/vex/group_schema.sql, demo_group.sql, demo_group.db, LICENSE
#   share/vex/monitoring/    the Prometheus scrape configuration, alert rules and Grafana dashboard
#   bin/vexexporter          the metrics endpoint, where cpp-httplib is there to build it
#   share/man/man1/          the tools' manual pages
# The tool and the extension find the plug-ins and the data from their own location (host/vtab).
#
# The tools and the platform libraries are built with these run paths already: the build tree has them
# in the same places relative to each other (build/host/tools, build/host/member, build/host/lib), so the
# run path names the folder of the libraries in both trees, and install has nothing to rewrite.  (A run
# path rewritten at install is padded in the build tree with an empty entry, which the loader takes for
# the working directory.)
set(VEX_INSTALL_PLUGIN_DIR lib/vex/plugins)

install(TARGETS vexquery vexmkdb RUNTIME DESTINATION bin)
set_target_properties(vexquery vexmkdb PROPERTIES INSTALL_RPATH "$ORIGIN/../lib" BUILD_WITH_INSTALL_RPATH ON)
# bin/vexmember, the member agent, where the build has gRPC.
if(VEX_HAVE_GRPC)
  install(TARGETS vexmember RUNTIME DESTINATION bin)
  set_target_properties(vexmember PROPERTIES INSTALL_RPATH "$ORIGIN/../lib" BUILD_WITH_INSTALL_RPATH ON)
endif()

set(platform_libraries rastrc plugreg hostbase hostreq vexdshost vexsqlite)
install(TARGETS ${platform_libraries} LIBRARY DESTINATION lib)
set_target_properties(${platform_libraries} PROPERTIES INSTALL_RPATH "$ORIGIN" BUILD_WITH_INSTALL_RPATH ON
  LIBRARY_OUTPUT_DIRECTORY "${VEX_LIBRARY_DIR}")

install(TARGETS vexgbppl vexgbpcl LIBRARY DESTINATION ${VEX_INSTALL_PLUGIN_DIR})
# A host loads the plug-ins with the platform libraries already in the process, but for one that does not
# (a benchmark with its own path entry) their run path names the libraries' folder in the build tree,
# then in the installed tree; the other tree's entry names no folder there.
set_target_properties(vexgbppl vexgbpcl PROPERTIES INSTALL_RPATH "$ORIGIN/../host/lib;$ORIGIN/../.."
  BUILD_WITH_INSTALL_RPATH ON)

install(FILES "${VEX_GROUP_SCHEMA}" "${VEX_DEMO_SCRIPT}" "${VEX_DEMO_DB}" DESTINATION share/vex)

install(FILES "${PROJECT_SOURCE_DIR}/LICENSE" DESTINATION share/vex)
install(DIRECTORY "${PROJECT_SOURCE_DIR}/data/monitoring/" DESTINATION share/vex/monitoring)
if(TARGET vexexporter)
  install(TARGETS vexexporter RUNTIME DESTINATION bin)
  set_target_properties(vexexporter PROPERTIES INSTALL_RPATH "$ORIGIN/../lib" BUILD_WITH_INSTALL_RPATH ON)
endif()
install(FILES "${PROJECT_SOURCE_DIR}/man/vexquery.1" "${PROJECT_SOURCE_DIR}/man/vexmkdb.1" DESTINATION share/man/man1)
if(TARGET vexexporter)
  install(FILES "${PROJECT_SOURCE_DIR}/man/vexexporter.1" DESTINATION share/man/man1)
endif()
