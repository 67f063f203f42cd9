# cmake --install: the tree below PREFIX, which works wherever it is moved, as every run path is
# relative to the file that holds it ($ORIGIN):
#   bin/vexquery, bin/vexmkdb, bin/vexmember     the tools (run path ../lib)
#   lib/librastrc.so ... lib/libvexsqlite.so     the platform libraries and the sqlite3 extension
#   lib/vex/plugins/libvexgbppl.so, libvexgbpcl.so   the table plug-ins (run path ../..)
#   share/vex/group_schema.sql, demo_group.sql, demo_group.db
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
