// Both table plug-ins loaded with dlopen, as the host loads them, for tests that look only at what
// the host receives: statuses, the bytes of the rows put, and the trace lines of the table units.
//
// A test names a table by its TableTraits and runs whole requests (start, process until a status
// other than 0, terminate) on the group database it opened.
#ifndef VEX_TESTS_SUPPORT_LOADED_TABLES_H
#define VEX_TESTS_SUPPORT_LOADED_TABLES_H

#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gbpconn/conn_row.h"
#include "gbpool/pool_row.h"
#include "host/dataserver/data_server.h"
#include "host/dataserver/data_server_faults.h"
#include "host/dataserver/data_server_testing.h"
#include "host/dataserver/host_request.h"
#include "host/dataserver/plugin_loader.h"
#include "support/group_fixture.h"

namespace vextest {

// What a test needs to know of one table: where its plug-in is, its names, and its row's layout.
struct TableTraits {
    const char* library;          // "libvexgbppl.so"
    const char* unit;             // plug-in name and trace unit, "VEXGBPPL"
    const char* hostTable;        // the table name in the parameter list
    const char* processName;      // trace name of the process handler
    const char* collectName;      // trace name of the collection routine
    const char* memberTable;      // the member table the statements read, "VEX.LGB_POOL"
    int rowSize;                  // bytes of the row put
    std::size_t originOffset;     // ORIGINNODE, 32 characters
    std::size_t timestampOffset;  // TIMESTAMP, 16 characters
};

inline const TableTraits kPoolTraits{"libvexgbppl.so",
                                     "VEXGBPPL",
                                     "VEX.GBPOOL",
                                     "exgbpppr",
                                     "collectGBPooldata",
                                     "VEX.LGB_POOL",
                                     static_cast<int>(sizeof(vex::PoolRow)),
                                     offsetof(vex::PoolRow, ORIGINNODE),
                                     offsetof(vex::PoolRow, TIMESTAMP)};
inline const TableTraits kConnTraits{"libvexgbpcl.so",
                                     "VEXGBPCL",
                                     "VEX.GBPCONN",
                                     "exgbpcpr",
                                     "collectGBPConndata",
                                     "VEX.LGBP_CONN",
                                     static_cast<int>(sizeof(vex::ConnRow)),
                                     offsetof(vex::ConnRow, ORIGINNODE),
                                     offsetof(vex::ConnRow, TIMESTAMP)};
inline const TableTraits kBothTables[] = {kPoolTraits, kConnTraits};

// A member row of each table under one merge key (group DSNA, structure DSNA_GBP0, system SYSA),
// reported by `origin` with `idname` and `timestamp`.
inline GroupScript& memberRows(GroupScript& group, const std::string& atNode, const std::string& origin,
                               const std::string& idname, const std::string& timestamp) {
    PoolValues pool;
    pool.origin = origin;
    pool.idname = idname;
    pool.timestamp = timestamp;
    ConnValues conn;
    conn.origin = origin;
    conn.idname = idname;
    conn.timestamp = timestamp;
    return group.pool(atNode, pool).conn(atNode, conn);
}

// A character field of a row put, as a string of its whole width.
inline std::string rowField(const std::string& row, std::size_t offset, std::size_t width) {
    return offset + width <= row.size() ? row.substr(offset, width) : std::string();
}

class LoadedTablesTest : public ::testing::Test {
protected:
    void SetUp() override {
        pool_ = loadPlugin(builtPlugin(kPoolTraits.library), kPoolTraits.unit);
        conn_ = loadPlugin(builtPlugin(kConnTraits.library), kConnTraits.unit);
        ASSERT_TRUE(pool_ && conn_);
    }
    void TearDown() override {
        if (server_) {
            EXPECT_EQ(liveHandles(*server_), 0) << "host handles left";
        }
    }

    const vexhost::Plugin& plugin(const TableTraits& table) const {
        return std::string(table.unit) == kPoolTraits.unit ? *pool_ : *conn_;
    }
    // `presented`: how some filters, by their index, are presented otherwise than they stand.
    vexhost::QueryResult query(const TableTraits& table, std::vector<vexhost::QueryFilter> filters = {},
                               const std::map<std::size_t, vexhost::FilterPresentation>& presented = {}) {
        vexhost::HostRequest request(table.hostTable, filters);
        for (const auto& [index, presentation] : presented) faultsOf(request).presentFilter(index, presentation);
        return vexhost::runQuery(plugin(table), request, table.rowSize);
    }
    // The statements the members of `table` received, in order.
    std::vector<std::string> memberStatements(const TableTraits& table) const {
        std::vector<std::string> out;
        for (const std::string& s : logOf(*server_).statements())
            if (s.find(std::string(" FROM ") + table.memberTable + " ") != std::string::npos) out.push_back(s);
        return out;
    }

    std::unique_ptr<vexhost::DataServer> server_;
    std::unique_ptr<vexhost::Plugin> pool_;
    std::unique_ptr<vexhost::Plugin> conn_;
};

inline vexhost::QueryFilter equalityFilter(const std::string& column, const std::string& value) {
    vexhost::QueryFilter f;
    f.column = column;
    f.value = value;
    return f;
}

}  // namespace vextest

#endif  // VEX_TESTS_SUPPORT_LOADED_TABLES_H
