// Small group databases for tests: the hub's node-status rows and the member nodes' pool and
// connection rows, written as a SQL script on the project's group schema and opened in memory as the
// active data server "SRVR01".
#ifndef VEX_TESTS_SUPPORT_GROUP_FIXTURE_H
#define VEX_TESTS_SUPPORT_GROUP_FIXTURE_H

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include "host/common/ascii_text.h"
#ifdef VEX_HOST_FAULTS
#include "host/dataserver/data_server_faults.h"
#endif
#include "host/dataserver/data_server.h"
#include "host/dataserver/plugin_loader.h"
#include "host/tools/hub/file_text.h"

namespace vextest {

using vexhost::quoteLiteral;

struct PoolValues {
    std::string origin = "MZRQL:RQLA1:SYSA";  // the member's own origin node name
    std::string structn = "DSNA_GBP0";
    std::string dsgroup = "DSNA";
    std::string timestamp = "1261222145500000";
    std::string structst = "ACTIVE";
    std::string structt = "CACHE";
    std::string idname = "DSNA";
    std::string smfid = "SYSA";
    std::array<int32_t, 9> counts = {100, 90, 90, 5, 1, 2000, 1000, 3, 4};
};

struct ConnValues {
    std::string origin = "MZRQL:RQLA1:SYSA";
    std::string timestamp = "1261222145500000";
    std::string sysid = "SYSA";
    std::string constat = "ACTIVE";
    std::string structn = "DSNA_GBP0";
    std::string dsgroupn = "DSNA";
    std::string dsgroupe = "RQLA1";
    std::string cfName = "CF01";
    std::string jobname = "RQLADBM1";
    std::string rqlid = "RQA1";
    std::string idname = "DSNA";
};

class GroupScript {
public:
    // A node-status row; `member` also makes the node answer AT clauses.
    GroupScript& node(const std::string& thrunode, const std::string& originnode, const std::string& type = "V",
                      const std::string& online = "Y", bool member = true) {
        sql_ << "INSERT INTO W9SRV_INODESTS (THRUNODE, ORIGINNODE, NODETYPE, W9ONLINE) VALUES ("
             << quoteLiteral(thrunode) << ", " << quoteLiteral(originnode) << ", " << quoteLiteral(type) << ", "
             << quoteLiteral(online) << ");\n";
        if (member) sql_ << "INSERT OR IGNORE INTO MEMBER_NODE (NODE) VALUES (" << quoteLiteral(thrunode) << ");\n";
        return *this;
    }
    GroupScript& pool(const std::string& atNode, const PoolValues& v) {
        sql_ << "INSERT INTO VEX_LGB_POOL (AT_NODE, ORIGINNODE, RD_COUNT, RD_HIT_CNT, RD_HIT_PCT, XI_COUNT, XI_RATE, "
                "DIRENT, DATAPG, STRUCTS, CONNECT, SMFID, STRUCTN, DSGROUP, TIMESTAMP, STRUCTST, STRUCTT, IDNAME) "
                "VALUES ("
             << quoteLiteral(atNode) << ", " << quoteLiteral(v.origin);
        for (int32_t c : v.counts) sql_ << ", " << c;
        sql_ << ", " << quoteLiteral(v.smfid) << ", " << quoteLiteral(v.structn) << ", " << quoteLiteral(v.dsgroup)
             << ", " << quoteLiteral(v.timestamp) << ", " << quoteLiteral(v.structst) << ", " << quoteLiteral(v.structt)
             << ", " << quoteLiteral(v.idname) << ");\n";
        return *this;
    }
    GroupScript& conn(const std::string& atNode, const ConnValues& v) {
        sql_ << "INSERT INTO VEX_LGBP_CONN (AT_NODE, ORIGINNODE, TIMESTAMP, SYSID, CONSTAT, STRUCTN, DSGROUPN, "
                "DSGROUPE, "
                "CF_NAME, JOBNAME, RQLID, IDNAME) VALUES ("
             << quoteLiteral(atNode) << ", " << quoteLiteral(v.origin) << ", " << quoteLiteral(v.timestamp) << ", "
             << quoteLiteral(v.sysid) << ", " << quoteLiteral(v.constat) << ", " << quoteLiteral(v.structn) << ", "
             << quoteLiteral(v.dsgroupn) << ", " << quoteLiteral(v.dsgroupe) << ", " << quoteLiteral(v.cfName) << ", "
             << quoteLiteral(v.jobname) << ", " << quoteLiteral(v.rqlid) << ", " << quoteLiteral(v.idname) << ");\n";
        return *this;
    }

    // Statements of the test's own, as they stand.
    GroupScript& statements(const std::string& text) {
        sql_ << text << "\n";
        return *this;
    }

    // Statements of the test's own that change the schema, run after data/group_schema.sql.
    GroupScript& schemaStatements(const std::string& text) {
        schema_ << text << "\n";
        return *this;
    }

    // The group's rows, and the schema they are loaded on.
    std::string rows() const { return sql_.str(); }
    std::string schema() const { return groupSchema() + "\n" + schema_.str(); }
    static std::string groupSchema() {
        return vextools::readFile(VEX_SOURCE_DIR "/data/group_schema.sql").value_or("");
    }

    // Opens the database with `options` (its scripts this group's) and makes it the active server.  On
    // the test build of the data server, tests read what the server received, so it keeps its log unless
    // told otherwise.
    std::unique_ptr<vexhost::DataServer> open(bool keepLog = true, vexhost::DataServerOptions options = {}) const {
        options.schema = schema();
        options.rows = rows();
        vexhost::Status status;
        auto server = vexhost::DataServer::open(options, &status);
        EXPECT_NE(server, nullptr) << status.message();
        if (server) server->activate();
#ifdef VEX_HOST_FAULTS
        if (server && keepLog) logOf(*server).keep();
#else
        (void)keepLog;
#endif
        return server;
    }

private:
    std::ostringstream schema_;
    std::ostringstream sql_;
};

// Loads the table plug-in at `path` registered as `name`; null, with the reason as a test failure,
// when it cannot.
inline std::unique_ptr<vexhost::Plugin> loadPlugin(const std::string& path, const std::string& name) {
    std::string error;
    auto plugin = vexhost::Plugin::load(path, name, &error);
    EXPECT_NE(plugin, nullptr) << error;
    return plugin;
}
// The path of a plug-in library that this build made ("libvexgbppl.so").
inline std::string builtPlugin(const std::string& library) {
    return std::string(VEX_PLUGIN_DIR) + "/" + library;
}

// The demonstration group of data/demo_group.sql.
inline GroupScript demoGroup() {
    GroupScript group;
    group.statements(vextools::readFile(VEX_SOURCE_DIR "/data/demo_group.sql").value_or(""));
    return group;
}

}  // namespace vextest

#endif  // VEX_TESTS_SUPPORT_GROUP_FIXTURE_H
