// The host's connections plan around SQLite 3.40's faults over RTRIM columns (planner_faults.h) and
// keep its automatic indexes: joins over RTRIM, NOCASE and BINARY columns, with values that differ in
// their trailing blanks or their case, give the rows of a connection without automatic indexes.
#include "host/sqlservice/planner_faults.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "host/sqlservice/connection_guard.h"

namespace {

using Db = std::unique_ptr<sqlite3, int (*)(sqlite3*)>;

Db open() {
    sqlite3* raw = nullptr;
    EXPECT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
    return {raw, &sqlite3_close};
}

// Every row of `sql` as one text, or SQLite's message.
std::string rows(sqlite3* db, const std::string& sql) {
    std::string all;
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
    while (rc == SQLITE_OK && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
            const unsigned char* text = sqlite3_column_text(stmt, i);
            all += text == nullptr ? "NULL" : "'" + std::string(reinterpret_cast<const char*>(text)) + "'";
            all += '|';
        }
        all += '\n';
        rc = SQLITE_OK;
    }
    if (rc != SQLITE_DONE) all += std::string("error: ") + sqlite3_errmsg(db);
    sqlite3_finalize(stmt);
    return all;
}

bool plansWithAutomaticIndex(sqlite3* db, const std::string& sql) {
    return rows(db, "EXPLAIN QUERY PLAN " + sql).find("AUTOMATIC") != std::string::npos;
}

// Three tables of a column under each collation, and statements joining two or three of them (or
// subqueries of them) on any columns under any collation, with comparisons to constants.
class Statements {
public:
    explicit Statements(unsigned seed) : random_(seed) {}

    std::string tables() {
        std::string sql;
        for (int t = 1; t <= 3; ++t) {
            std::string name = "t" + std::to_string(t);
            sql += "CREATE TABLE " + name + " (x CHAR(4) COLLATE RTRIM, y TEXT COLLATE NOCASE, z TEXT);";
            for (int row = 0, count = 2 + pick(10); row < count; ++row) {
                sql +=
                    "INSERT INTO " + name + " VALUES (" + value(true) + ", " + value(true) + ", " + value(true) + ");";
            }
        }
        return sql;
    }

    std::string next() {
        int count = pick(3) == 0 ? 3 : 2;
        std::string from;
        std::string where;
        std::string select;
        for (int i = 0; i < count; ++i) {
            std::string alias = "a" + std::to_string(i);
            from += (i == 0 ? "" : ", ") + source() + " " + alias;
            for (const char* column : {"x", "y", "z"}) {
                select += (select.empty() ? "quote(" : ", quote(") + alias + "." + column + ")";
            }
            if (i > 0) {
                where += (where.empty() ? "" : " AND ") + alias + "." + column() + collation() + " = a" +
                         std::to_string(pick(i)) + "." + column();
            }
        }
        for (int filters = pick(3); filters > 0; --filters) {
            where += " AND a" + std::to_string(pick(count)) + "." + column() + collation() + " = " + value(false);
        }
        std::string ordered;
        for (int k = 1; k <= count * 3; ++k) ordered += (k == 1 ? "" : ", ") + std::to_string(k);
        return "SELECT " + select + " FROM " + from + " WHERE " + where + " ORDER BY " + ordered;
    }

private:
    int pick(int count) { return static_cast<int>(random_() % static_cast<unsigned>(count)); }
    std::string value(bool orNull) {
        const char* const values[] = {"'A'",   "'A '", "'A   '", "'a'", "'a  '", "'B'",
                                      "'B  '", "'AB'", "''",     "' '", "NULL"};
        return values[pick(orNull ? 11 : 10)];
    }
    std::string column() {
        std::string name(1, "xyz"[pick(3)]);
        return name;
    }
    std::string collation() {
        const char* const collations[] = {"", " COLLATE RTRIM", " COLLATE NOCASE", " COLLATE BINARY"};
        return collations[pick(4)];
    }
    std::string source() {
        std::string table = "t" + std::to_string(1 + pick(3));
        switch (pick(3)) {
            case 0:
                return table;
            case 1:
                return "(SELECT * FROM " + table + " WHERE z IS NOT 'Q')";
            default:
                return "(SELECT * FROM " + table + " LIMIT 100)";
        }
    }

    std::mt19937 random_;
};

TEST(PlannerFaultsTest, AHardenedConnectionGivesTheRowsOfOneWithoutAutomaticIndexes) {
    int compared = 0;
    int automatic = 0;
    int bloomLosses = 0;
    for (unsigned seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(seed);
        Statements statements(seed);
        const std::string tables = statements.tables();
        Db hardened = open();
        Db reference = open();
        Db withBloom = open();
        std::string error;
        ASSERT_TRUE(vexhost::hardenConnection(hardened.get(), &error)) << error;
        // The reference: no automatic indexes, no transitive constraints.  The other: automatic indexes
        // with their Bloom filter, to show that the statements meet the fault.
        sqlite3_test_control(SQLITE_TESTCTRL_OPTIMIZATIONS, reference.get(), 0x80);
        sqlite3_test_control(SQLITE_TESTCTRL_OPTIMIZATIONS, withBloom.get(), 0x80);
        for (sqlite3* db : {hardened.get(), reference.get(), withBloom.get()}) {
            ASSERT_EQ(sqlite3_exec(db, tables.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        }
        ASSERT_EQ(sqlite3_exec(reference.get(), "PRAGMA automatic_index = OFF", nullptr, nullptr, nullptr), SQLITE_OK);
        for (int i = 0; i < 150; ++i) {
            const std::string sql = statements.next();
            const std::string expected = rows(reference.get(), sql);
            EXPECT_EQ(rows(hardened.get(), sql), expected) << sql;
            if (rows(withBloom.get(), sql) != expected) ++bloomLosses;
            if (plansWithAutomaticIndex(hardened.get(), sql)) ++automatic;
            ++compared;
        }
    }
    EXPECT_EQ(compared, 3000);
    // Most plans of the hardened connection use an automatic index, and with the Bloom filter some of
    // them lose rows.
    EXPECT_GT(automatic, compared / 2);
    EXPECT_GT(bloomLosses, 0);
}

// Each probe meets its fault on a connection with SQLite's optimizations, and is answered right once
// they are off.
TEST(PlannerFaultsTest, EachProbeMeetsItsFault) {
    Db plain = open();
    Db hardened = open();
    std::string error;
    ASSERT_TRUE(vexhost::hardenConnection(hardened.get(), &error)) << error;
    for (const vexhost::PlannerProbe& probe : vexhost::kPlannerProbes) {
        SCOPED_TRACE(probe.what);
        EXPECT_NE(rows(plain.get(), probe.sql), "'" + std::to_string(probe.right) + "'|\n");
        EXPECT_EQ(rows(hardened.get(), probe.sql), "'" + std::to_string(probe.right) + "'|\n");
    }
}

}  // namespace
