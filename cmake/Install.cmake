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
set(VEX_INSTALL_PLUGIN_DIR lib/vex/plugins)

install(TARGETS vexquery vexmkdb RUNTIME DESTINATION bin)
set_target_properties(vexquery PROPERTIES INSTALL_RPATH "$ORIGIN/../lib")
# bin/vexmember, the member agent, where the build has gRPC.
if(VEX_HAVE_GRPC)
  install(TARGETS vexmember RUNTIME DESTINATION bin)
  set_target_properties(vexmember PROPERTIES INSTALL_RPATH "$ORIGIN/../lib")
endif()

set(platform_libraries rastrc plugreg hostbase hostreq vexdshost vexsqlite)
install(TARGETS ${platform_libraries} LIBRARY DESTINATION lib)
set_target_properties(${platform_libraries} PROPERTIES INSTALL_RPATH "$ORIGIN")

install(TARGETS vexgbppl vexgbpcl LIBRARY DESTINATION ${VEX_INSTALL_PLUGIN_DIR})
set_target_properties(vexgbppl vexgbpcl PROPERTIES INSTALL_RPATH "$ORIGIN/../..")

install(FILES "${VEX_GROUP_SCHEMA}" "${VEX_DEMO_SCRIPT}" "${VEX_DEMO_DB}" DESTINATION share/vex)

install(FILES "${PROJECT_SOURCE_DIR}/LICENSE" DESTINATION share/vex)
install(DIRECTORY "${PROJECT_SOURCE_DIR}/data/monitoring/" DESTINATION share/vex/monitoring)
if(TARGET vexexporter)
  install(TARGETS vexexporter RUNTIME DESTINATION bin)
  set_target_properties(vexexporter PROPERTIES INSTALL_RPATH "$ORIGIN/../lib")
endif()
install(FILES "${PROJECT_SOURCE_DIR}/man/vexquery.1" "${PROJECT_SOURCE_DIR}/man/vexmkdb.1" DESTINATION share/man/man1)
if(TARGET vexexporter)
  install(FILES "${PROJECT_SOURCE_DIR}/man/vexexporter.1" DESTINATION share/man/man1)
endif()
if(VEX_HAVE_GRPC)
  install(FILES "${PROJECT_SOURCE_DIR}/man/vexmember.1" DESTINATION share/man/man1)
endif()
