// The rows of a group from CSV and JSON lines give the same database as the same rows written as SQL
// INSERTs, on many random groups; a file that is not what its format says is refused with its line.
#include "host/tools/group_build.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "host/sqlservice/statement_clock.h"

namespace {

using vextools::GroupBuild;
using vextools::RowFormat;

// A column of a generated table: its name, and whether it holds integers or text of at most `width`.
struct Column {
    std::string name;
    bool integer;
    // Measured in bytes, because randomText compares it with std::string::size(). Integer columns
    // carry 0, which is not read.
    int width;
};

// One generated table, independent of any format: asSql, asCsv and asJsonLines each write the same
// object out. A row must hold one cell per column, in column order, since the writers look up a
// cell's name and type by its position.
struct Table {
    std::string name;
    std::vector<Column> columns;
    std::vector<std::vector<std::string>> rows;  // integers in decimal, text as it is
};

// Text as awkward as a field allows: separators, quotes of both kinds, line ends, blanks at the ends,
// letters beyond ASCII.
std::string randomText(std::mt19937& random, int width) {
    // Pieces longer than one byte, such as the CR LF pair and the accented letter, are added whole
    // or not at all. A text therefore cannot end in half a character, which the JSON library would
    // refuse to write.
    static const std::vector<std::string> pieces = {"A", "z", "9", ",", "\"", "'", " ", "\n", "\r\n", "é", ";", "\t"};
    std::string text;
    const int wanted = std::uniform_int_distribution<int>(0, width)(random);
    while (true) {
        const std::string& piece = pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(random)];
        // The drawn length is a ceiling, not a target: with 3 wanted and 2 bytes held, drawing a
        // two-byte piece ends the text at 2. A wanted length of 0 gives the empty text. The loop
        // ends because each piece adds at least one byte.
        if (static_cast<int>(text.size() + piece.size()) > wanted) break;
        text += piece;
    }
    return text;
}

std::string randomInteger(std::mt19937& random) {
    // About one draw in three takes a value from this list, since a uniform draw over the 32-bit
    // range would hardly ever hit 0, 1 or the ends of the range.
    static const std::vector<int64_t> edges = {0, 1, -1, INT32_MAX, INT32_MIN, 100, 2000000000};
    if (random() % 3 == 0) return std::to_string(edges[random() % edges.size()]);
    return std::to_string(std::uniform_int_distribution<int32_t>(INT32_MIN, INT32_MAX)(random));
}

Table randomPool(std::mt19937& random) {
    Table table{"VEX_LGB_POOL", {{"AT_NODE", false, 32}, {"ORIGINNODE", false, 32}}, {}};
    for (const char* name :
         {"RD_COUNT", "RD_HIT_CNT", "RD_HIT_PCT", "XI_COUNT", "XI_RATE", "DIRENT", "DATAPG", "STRUCTS", "CONNECT"}) {
        table.columns.push_back({name, true, 0});
    }
    for (auto [name, width] : std::vector<std::pair<const char*, int>>{{"SMFID", 4},
                                                                       {"STRUCTN", 16},
                                                                       {"DSGROUP", 8},
                                                                       {"TIMESTAMP", 16},
                                                                       {"STRUCTST", 8},
                                                                       {"STRUCTT", 5},
                                                                       {"IDNAME", 8}}) {
        table.columns.push_back({name, false, width});
    }
    // Zero rows is a case of its own: the script and the JSON text are then empty and the CSV is a
    // header alone, and all three must still load.
    const int rows = std::uniform_int_distribution<int>(0, 12)(random);
    for (int r = 0; r < rows; ++r) {
        std::vector<std::string> row;
        for (const Column& column : table.columns) {
            if (column.integer) {
                row.push_back(randomInteger(random));
            } else if (column.name == "TIMESTAMP") {
                // The base already has 16 digits and the sum stays below 10^16, so the text is
                // exactly 16 digits long. Random text would not do here, as the field takes digits
                // only.
                row.push_back(std::to_string(1000000000000000ULL + random() % 8999999999999999ULL));
            } else {
                std::string text = randomText(random, column.width);
                // A row must name its node, so an empty draw becomes N. The other text columns,
                // ORIGINNODE among them, may stay empty.
                if (column.name == "AT_NODE" && text.empty()) text = "N";
                row.push_back(text);
            }
        }
        table.rows.push_back(std::move(row));
    }
    return table;
}

// Only the single quote needs care inside an SQL literal, and it is doubled: it's becomes 'it''s'.
// Line ends go in raw, so one statement can span several lines.
std::string sqlText(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

std::string asSql(const Table& table) {
    std::string out;
    for (const auto& row : table.rows) {
        out += "INSERT INTO " + table.name + " (";
        for (std::size_t i = 0; i < table.columns.size(); ++i) out += (i ? ", " : "") + table.columns[i].name;
        out += ") VALUES (";
        for (std::size_t i = 0; i < row.size(); ++i) {
            out += (i ? ", " : "") + (table.columns[i].integer ? row[i] : sqlText(row[i]));
        }
        out += ");\n";
    }
    return out;
}

std::string asCsv(const Table& table, std::mt19937& random) {
    std::string out;
    for (std::size_t i = 0; i < table.columns.size(); ++i) out += (i ? "," : "") + table.columns[i].name;
    out += "\r\n";
    for (const auto& row : table.rows) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            // An empty text counts as not plain and is written as "", because a bare empty field
            // in CSV means NULL and the row would be refused.
            const bool plain = row[i].find_first_of(",\"\r\n") == std::string::npos && !row[i].empty();
            if (i) out += ",";
            // Quoted where it must be, and at random where it need not be.
            if (plain && random() % 2 == 0) {
                out += row[i];
            } else {
                out += "\"";
                // A quote inside a quoted field is doubled: a"b is written "a""b".
                for (char c : row[i]) out += c == '"' ? std::string("\"\"") : std::string(1, c);
                out += "\"";
            }
        }
        // Both line ends may occur within one file.
        out += random() % 2 == 0 ? "\n" : "\r\n";
    }
    return out;
}

std::string asJsonLines(const Table& table) {
    std::string out;
    for (const auto& row : table.rows) {
        // This object type keeps its keys sorted, so they come out in alphabetical rather than
        // table order and the loader has to match them by name.
        nlohmann::json object = nlohmann::json::object();
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (table.columns[i].integer) {
                object[table.columns[i].name] = std::stoll(row[i]);
            } else {
                object[table.columns[i].name] = row[i];
            }
        }
        // dump() escapes line ends inside text, which keeps each record on one physical line.
        out += object.dump() + "\n";
    }
    return out;
}

// Every row of every group table, each value with its type, in the order stored.
std::string dump(sqlite3* db) {
    std::string out;
    for (const char* table : {"MEMBER_NODE", "W9SRV_INODESTS", "VEX_LGB_POOL", "VEX_LGBP_CONN"}) {
        sqlite3_stmt* stmt = nullptr;
        std::string sql = std::string("SELECT * FROM ") + table + " ORDER BY rowid";
        // ASSERT_EQ cannot be used in a function that returns a value. If preparing fails, stmt
        // stays null, the loop does not run and finalizing null does nothing.
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK);
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            out += table;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                // The pointer is null for an SQL NULL, which then adds no text. The type number
                // still tells it from an empty text: |5: against |3:.
                const unsigned char* text = sqlite3_column_text(stmt, i);
                out += "|" + std::to_string(sqlite3_column_type(stmt, i)) + ":" +
                       (text ? reinterpret_cast<const char*>(text) : "");
            }
            out += "\n";
        }
        sqlite3_finalize(stmt);
    }
    // Empty tables add nothing, so an empty result means that all four tables hold no rows.
    return out;
}

std::unique_ptr<GroupBuild> newBuild() {
    std::string error;
    auto build = GroupBuild::create(vexhost::StatementClock::kDefaultDeadline, &error);
    EXPECT_NE(build, nullptr) << error;
    return build;
}

TEST(GroupBuildTest, CsvAndJsonLinesGiveTheDatabaseOfTheSameRowsInSql) {
    // The fixed seed makes a failing group repeatable. asCsv draws from the same generator, so a
    // change to its draws also changes the groups that follow.
    std::mt19937 random(20261225);
    for (int group = 0; group < 40; ++group) {
        SCOPED_TRACE("group " + std::to_string(group));
        const Table pool = randomPool(random);
        std::string error;
        auto fromSql = newBuild();
        ASSERT_TRUE(fromSql->loadScript("pool.sql", asSql(pool), &error)) << error;
        auto fromCsv = newBuild();
        ASSERT_TRUE(fromCsv->loadRows("pool.csv", "VEX_LGB_POOL", asCsv(pool, random), RowFormat::kCsv, &error))
            << error;
        auto fromJson = newBuild();
        // The table name is given in lower case on purpose: it must match whatever its case.
        ASSERT_TRUE(fromJson->loadRows("pool.jsonl", "vex_lgb_pool", asJsonLines(pool), RowFormat::kJsonLines, &error))
            << error;
        sqlite3* sqlDb = fromSql->finish();
        const std::string expected = dump(sqlDb);
        EXPECT_EQ(dump(fromCsv->finish()), expected);
        EXPECT_EQ(dump(fromJson->finish()), expected);
        // Equal dumps alone would also come from three builds that all lost the same rows; this
        // count ties them to the generated data.
        sqlite3_stmt* stmt = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(sqlDb, "SELECT count(*) FROM VEX_LGB_POOL", -1, &stmt, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
        EXPECT_EQ(sqlite3_column_int(stmt, 0), static_cast<int>(pool.rows.size()));
        sqlite3_finalize(stmt);
    }
}

// What is not a file of rows of its format is refused with the line where the record begins, and
// nothing of the file stays.
TEST(GroupBuildTest, FilesThatAreNotRowsAreRefusedWithTheirLine) {
    const struct {
        RowFormat format;
        const char* text;
        const char* error;
    } cases[] = {
        {RowFormat::kCsv, "NODE\nA\nB,C\n", "f, line 3: 2 fields where the header names 1"},
        {RowFormat::kCsv, "NODE,COLOUR\nA,red\n", "f, line 1: MEMBER_NODE has no column COLOUR"},
        {RowFormat::kCsv, "node,NODE\nA,B\n", "f, line 1: the header names NODE twice"},
        {RowFormat::kCsv, "NODE\n\"A\nB\n\"C\"x\n",
         "f, line 4: not CSV (error parsing data while strict checking enabled)"},
        {RowFormat::kCsv, "NODE\nB\n\"A\n", "f, line 3: not CSV (a quoted field without its closing quote)"},
        {RowFormat::kCsv, "NODE\n\"two\nlines\"\n\n\nX234567890123456789012345678901234\n",
         "f, line 6: MEMBER_NODE.NODE = 'X234567890123456789012345678901234': 34 bytes where the field holds 32"},
        {RowFormat::kCsv, "NODE\n,\n", "f, line 2: 2 fields where the header names 1"},
        {RowFormat::kCsv, "NODE\n\"\"\n", "f, line 2: MEMBER_NODE.NODE = '': an empty node name"},
        {RowFormat::kJsonLines, "{\"NODE\": \"A\"}\n\n{\"NODE\": \"B\"\n", "f, line 3: not JSON"},
        {RowFormat::kJsonLines, "[\"A\"]\n", "f, line 1: not a JSON object"},
        {RowFormat::kJsonLines, "{\"Node\": \"A\", \"X\": 1}\n", "f, line 1: MEMBER_NODE has no column X"},
        {RowFormat::kJsonLines, "{\"NODE\": true}\n",
         "f, line 1: NODE = true: a boolean where a row holds a number or text"},
        {RowFormat::kJsonLines, "{\"NODE\": [1]}\n",
         "f, line 1: NODE = [1]: an array where a row holds a number or text"},
        {RowFormat::kJsonLines, "{\"NODE\": null}\n",
         "f, line 1: MEMBER_NODE.NODE = NULL: no value where the row holds one"},
        {RowFormat::kJsonLines, "{\"NODE\": {\"A\": 1}}\n",
         "f, line 1: NODE = {\"A\":1}: an object where a row holds a number or text"},
        {RowFormat::kJsonLines, "{}\n", "f, line 1: MEMBER_NODE.NODE = NULL: no value where the row holds one"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto build = newBuild();
        std::string error;
        EXPECT_FALSE(build->loadRows("f", "MEMBER_NODE", c.text, c.format, &error));
        EXPECT_EQ(error, c.error);
        sqlite3* db = build->finish();
        // The first case has a valid row A before its bad line, so this also proves that rows
        // already read are undone.
        EXPECT_EQ(dump(db), "") << "rows of a refused file stay";
    }
}

}  // namespace
