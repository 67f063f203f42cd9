// The trace lines of both loaded plug-ins' table units and the class each belongs to: every line is
// written with its own class selected alone and never with all the other classes selected.  Also the
// exact texts of the lines that name the statement, the node and each row put, and the filter line of
// a value the host gives as a null pointer.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "host/dataserver/data_server_faults.h"
#include "host/dataserver/data_server_testing.h"
#include "host/rastrc/rastrc.h"
#include "support/loaded_tables.h"
#include "support/row_fields.h"
#include "support/trace_capture.h"

namespace {

using vexhost::HostRequest;
using vexhost::QueryFilter;
using vextest::equalityFilter;
using vextest::kBothTables;
using vextest::padded;
using vextest::TableTraits;

// A line of a clean request, told apart by how it begins, and the class it belongs to.
struct LineKind {
    const char* prefix;
    const char* traceClass;
};
const LineKind kLineKinds[] = {
    {"Invoked for table ", "REQUEST"}, {"Index Filter ", "REQUEST"}, {"Got View storage at ", "DETAIL"},
    {"REALNODE=\\", "DETAIL"},         {"Vtable SQL= ", "DETAIL"},   {"filt Anchor at ", "CURSOR"},
};
const char* const kClasses[] = {"ERROR", "FLOW", "NODES", "REQUEST", "CURSOR", "DETAIL"};

class TraceClassesTest : public vextest::LoadedTablesTest {
protected:
    // Two members with a row each under different keys: two member statements, two rows put.
    void openTwoMembers() {
        vextest::GroupScript group;
        group.node("RQLA1:SYSA:RQL", "MZRQL:RQLA1:SYSA").node("RQLA2:SYSB:RQL", "MZRQL:RQLA2:SYSB");
        vextest::memberRows(group, "RQLA1:SYSA:RQL", "MZRQL:RQLA1:SYSA", "DSNA", "1261222140000000");
        vextest::PoolValues pool;
        pool.origin = "MZRQL:RQLA2:SYSB";
        pool.structn = "DSNA_GBP1";
        vextest::ConnValues conn;
        conn.origin = "MZRQL:RQLA2:SYSB";
        conn.structn = "DSNA_GBP1";
        group.pool("RQLA2:SYSB:RQL", pool).conn("RQLA2:SYSB:RQL", conn);
        server_ = group.open();
    }

    // Runs a request on `table` with only `classes` selected for its unit; the unit's lines, counted
    // by kind (a line of no known kind counts under its own text).
    std::map<std::string, int> linesByKind(const TableTraits& table, const std::string& classes) {
        vextest::TraceCapture capture(("*=NONE;" + std::string(table.unit) + "=" + classes).c_str());
        query(table, {equalityFilter("ORIGINNODE", "DSNA:RQLplex:DSGROUP")});
        std::map<std::string, int> counts;
        for (const vextest::TraceEntry& e : capture.entries()) {
            if (e.kind != RASTRC_MESSAGE || e.unit != table.unit) continue;
            std::string kind = e.text;
            for (const LineKind& k : kLineKinds)
                if (e.text.rfind(k.prefix, 0) == 0) kind = k.prefix;
            ++counts[kind];
        }
        return counts;
    }
};

TEST_F(TraceClassesTest, EachLineIsWrittenForItsOwnClassOnly) {
    openTwoMembers();
    for (const TableTraits& table : kBothTables) {
        // Lines per request of each kind: one start, one filter, two members, two rows.
        const std::map<std::string, int> perKind = {
            {"Invoked for table ", 1}, {"Index Filter ", 1}, {"Got View storage at ", 1},
            {"REALNODE=\\", 2},        {"Vtable SQL= ", 2},  {"filt Anchor at ", 2},
        };
        for (const char* traceClass : kClasses) {
            SCOPED_TRACE(std::string(table.unit) + " " + traceClass);
            std::map<std::string, int> ownLines = {};
            std::map<std::string, int> otherLines = perKind;
            for (const LineKind& k : kLineKinds) {
                if (std::string(k.traceClass) != traceClass) continue;
                ownLines[k.prefix] = perKind.at(k.prefix);
                otherLines.erase(k.prefix);
            }
            std::string others;
            for (const char* other : kClasses)
                if (other != traceClass) others += std::string(others.empty() ? "" : ",") + other;
            EXPECT_EQ(linesByKind(table, traceClass), ownLines) << "with " << traceClass << " alone";
            EXPECT_EQ(linesByKind(table, others), otherLines) << "with " << others;
        }
    }
}

// The statement and node lines name what the member received; the row lines name the group list's
// anchor and the element of each row put, whose row stands directly behind its two links.
TEST_F(TraceClassesTest, StatementNodeAndRowLinesNameWhatTheyTrace) {
    openTwoMembers();
    for (const TableTraits& table : kBothTables) {
        SCOPED_TRACE(table.unit);
        logOf(*server_).clear();
        vextest::TraceCapture capture((std::string(table.unit) + "=DETAIL,CURSOR").c_str());
        HostRequest request(table.hostTable, {});
        const vexhost::Plugin& loaded = plugin(table);
        ASSERT_EQ(loaded.start(request), 0);
        while (loaded.process(request) == 0) {
        }
        // pGroupAnchor is the WorkArea's field after its 8-character eye-catcher.
        const void* anchor = nullptr;
        std::memcpy(&anchor, static_cast<const char*>(workAreaOf(request)) + 8, sizeof anchor);
        const std::vector<const void*> rows = rowAddressesOf(request);
        EXPECT_EQ(loaded.terminate(request), 0);

        const std::vector<std::string> statements = memberStatements(table);
        ASSERT_EQ(statements.size(), 2u);
        const char* const nodes[] = {"RQLA2:SYSB:RQL", "RQLA1:SYSA:RQL"};  // the node list is walked newest first
        std::vector<std::string> expected;
        for (std::size_t i = 0; i < 2; ++i) {
            expected.push_back("REALNODE=\\" + padded(nodes[i], 32) + "\\\n");
            expected.push_back("Vtable SQL= " + statements[i] + "\n");
        }
        ASSERT_EQ(rows.size(), 2u);
        for (const void* row : rows) {
            char line[128];
            std::snprintf(line, sizeof line, "filt Anchor at %8" PRIXPTR ". filtlm link at %8" PRIxPTR ".\n",
                          reinterpret_cast<uintptr_t>(anchor), reinterpret_cast<uintptr_t>(row) - 2 * sizeof(void*));
            expected.push_back(line);
        }
        std::vector<std::string> lines;
        for (const vextest::TraceEntry& e : capture.entries())
            if (e.kind == RASTRC_MESSAGE && e.unit == table.unit && e.text.rfind("Got View storage", 0) != 0)
                lines.push_back(e.text);
        EXPECT_EQ(lines, expected);
    }
}

// A filter value given as a null pointer with a positive length is traced as an empty value: the
// line never reads through the pointer.
TEST_F(TraceClassesTest, NullFilterValueIsTracedEmpty) {
    openTwoMembers();
    const QueryFilter origin = equalityFilter("ORIGINNODE", "DSNB:RQLplex:DSGROUP");
    for (const TableTraits& table : kBothTables) {
        SCOPED_TRACE(table.unit);
        vextest::TraceCapture capture((std::string(table.unit) + "=REQUEST").c_str());
        vexhost::QueryResult result = query(table, {origin}, {{0, {.nullValue = true}}});
        EXPECT_EQ(capture.messages(table.processName), std::vector<std::string>{"Index Filter 1 ORIGINNODE  \n"});
        EXPECT_EQ(result.processStatuses.back(), 62);
    }
}

}  // namespace
