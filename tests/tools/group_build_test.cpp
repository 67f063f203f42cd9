// The rows of a group from CSV and JSON lines give the same database as the same rows written as SQL
// INSERTs, on many random groups; a file that is not what its format says is refused with its line.
#include "host/tools/mkdb/group_build.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "host/common/ascii_text.h"
#include "host/sqlservice/statement_clock.h"
#include "host/tools/hub/output_file.h"

namespace {

using vextools::GroupBuild;
using vextools::RowFormat;

// A column of a generated table: its name, whether it holds integers or text of at most `width`, and
// whether it may be NULL.
struct Column {
    // The text before the colon of a column text, used as it stands for the SQL column, the CSV
    // header and the JSON key.
    std::string name;
    bool integer = false;
    // Counted in bytes, as std::string counts them, so a letter beyond ASCII takes more than one;
    // 0 for integers, whose width is not used.
    int width = 0;
    bool nullable = false;
};

using Value = std::optional<std::string>;  // integers in decimal, text as it is; nullopt for NULL

// A row holds one Value for each column, in the order of `columns`; asSql, asCsv and asJsonLines
// find a value's name and kind by its position in the row.
struct Table {
    std::string name;
    std::vector<Column> columns;
    std::vector<std::vector<Value>> rows;
};

// Text as awkward as a field allows: separators, quotes of both kinds, line ends, blanks at the ends,
// letters beyond ASCII.
std::string randomText(std::mt19937& random, int width) {
    static const std::vector<std::string> pieces = {"A", "z", "9", ",", "\"", "'", " ", "\n", "\r\n", "é", ";", "\t"};
    std::string text;
    // The length is drawn first and is an upper bound. With 3 wanted and "zz" so far, drawing the
    // two-byte "\r\n" would make 4, so the text ends at 2 bytes. With 0 wanted no piece fits and
    // the text is empty.
    const int wanted = std::uniform_int_distribution<int>(0, width)(random);
    while (true) {
        const std::string& piece = pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(random)];
        // Pieces go in whole or not at all, so a letter of several bytes is never cut and the text
        // stays valid for JSON.
        if (static_cast<int>(text.size() + piece.size()) > wanted) break;
        text += piece;
    }
    return text;
}

std::string randomInteger(std::mt19937& random) {
    static const std::vector<int64_t> edges = {0, 1, -1, INT32_MAX, INT32_MIN, 100, 2000000000};
    // About one integer in three comes from the edges, which a uniform draw over the 32-bit range
    // would hardly ever hit.
    if (random() % 3 == 0) return std::to_string(edges[random() % edges.size()]);
    return std::to_string(std::uniform_int_distribution<int32_t>(INT32_MIN, INT32_MAX)(random));
}

// Columns given as NAME:WIDTH (text), NAME:i (an integer) or NAME:WIDTH? (text or NULL).
Table table(const std::string& name, const std::vector<std::string>& columnTexts) {
    Table out{name, {}, {}};
    for (const std::string& columnText : columnTexts) {
        const std::size_t colon = columnText.find(':');
        Column column{columnText.substr(0, colon)};
        const std::string kind = columnText.substr(colon + 1);
        // An integer column cannot also be nullable: "i?" is not "i", and std::stoi would throw on
        // it.
        column.integer = kind == "i";
        column.nullable = kind.ends_with('?');
        // std::stoi stops at the first character that is no digit, so "2?" gives width 2 and the
        // question mark only sets `nullable`.
        column.width = column.integer ? 0 : std::stoi(kind);
        out.columns.push_back(column);
    }
    return out;
}

// Random rows for `t`; `unique` numbers its first column so that it can be a key.
void addRandomRows(Table& t, std::mt19937& random, int most, bool unique = false) {
    // Both bounds are included, so a table may have no rows at all; that case is loaded like the
    // others.
    const int rows = std::uniform_int_distribution<int>(0, most)(random);
    for (int r = 0; r < rows; ++r) {
        std::vector<Value> row;
        for (const Column& column : t.columns) {
            if (column.nullable && random() % 4 == 0) {
                row.emplace_back();
            } else if (column.integer) {
                row.emplace_back(randomInteger(random));
            } else if (column.name == "TIMESTAMP") {
                // Sixteen digits, which fill TIMESTAMP:16 exactly. The column is not an integer
                // one, so the digits are written as text.
                row.emplace_back(std::to_string(1000000000000000ULL + random() % 8999999999999999ULL));
            } else if (row.empty() && (unique || column.name == "AT_NODE")) {
                // An empty row means this is the first column. The row number keeps the names of a
                // unique table apart: with at most 4 rows it is the single digit 0 to 3. The 4
                // bytes held back leave room for "N" and the number: in row 11 of a 32-byte
                // column, 3 bytes plus at most 28 make 31. A column that comes here must be at
                // least 4 wide.
                row.emplace_back("N" + std::to_string(r) + randomText(random, column.width - 4));  // a node name
            } else {
                row.emplace_back(randomText(random, column.width));
            }
        }
        t.rows.push_back(std::move(row));
    }
}

// A random group: node rows, member nodes, pool rows and connection rows.
std::vector<Table> randomGroup(std::mt19937& random) {
    std::vector<Table> group = {
        table("W9SRV_INODESTS",
              {"THRUNODE:32", "ORIGINNODE:32", "NODETYPE:1", "W9ONLINE:1", "PRODUCT:2?", "VERSION:8?", "HOSTADDR:32?"}),
        table("MEMBER_NODE", {"NODE:32"}),
        table("VEX_LGB_POOL", {"AT_NODE:32", "ORIGINNODE:32", "RD_COUNT:i", "RD_HIT_CNT:i", "RD_HIT_PCT:i",
                               "XI_COUNT:i", "XI_RATE:i", "DIRENT:i", "DATAPG:i", "STRUCTS:i", "CONNECT:i", "SMFID:4",
                               "STRUCTN:16", "DSGROUP:8", "TIMESTAMP:16", "STRUCTST:8", "STRUCTT:5", "IDNAME:8"}),
        table("VEX_LGBP_CONN", {"AT_NODE:32", "ORIGINNODE:32", "TIMESTAMP:16", "SYSID:8", "CONSTAT:8", "STRUCTN:16",
                                "DSGROUPN:8", "DSGROUPE:8", "CF_NAME:16", "JOBNAME:8", "RQLID:4", "IDNAME:8"}),
    };
    // The four tables are filled independently: an AT_NODE value is not taken from the NODE values
    // of MEMBER_NODE. The calls draw from one generator, so changing their order or their limits
    // changes all later groups too.
    addRandomRows(group[0], random, 4);
    addRandomRows(group[1], random, 4, true);
    addRandomRows(group[2], random, 12);
    addRandomRows(group[3], random, 12);
    return group;
}

std::string asSql(const Table& t) {
    std::string out;
    for (const auto& row : t.rows) {
        out += "INSERT INTO " + t.name + " (";
        for (std::size_t i = 0; i < t.columns.size(); ++i) out += (i ? ", " : "") + t.columns[i].name;
        out += ") VALUES (";
        for (std::size_t i = 0; i < row.size(); ++i) {
            out += i ? ", " : "";
            out += !row[i] ? "NULL" : t.columns[i].integer ? *row[i] : vexhost::quoteLiteral(*row[i]);
        }
        out += ");\n";
    }
    return out;
}

// The header is written even when there are no rows. The generator picks the quoting and line
// ends, so each table is written in a mixture of the permitted forms, and these draws also move on
// the sequence from which the next group is made.
std::string asCsv(const Table& t, std::mt19937& random) {
    std::string out;
    for (std::size_t i = 0; i < t.columns.size(); ++i) out += (i ? "," : "") + t.columns[i].name;
    out += "\r\n";
    for (const auto& row : t.rows) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i) out += ",";
            // The comma is already written, so skipping the value leaves nothing between the
            // separators.
            if (!row[i]) continue;  // NULL: an empty field
            const std::string& text = *row[i];
            // Empty text counts as not plain and is always written as "", since a bare empty field
            // stands for NULL. Blanks at the ends, tabs, semicolons and single quotes do not force
            // quoting, so the reader also meets them bare.
            const bool plain = text.find_first_of(",\"\r\n") == std::string::npos && !text.empty();
            // Quoted where it must be, and at random where it need not be.
            if (plain && random() % 2 == 0) {
                out += text;
            } else {
                out += "\"";
                // A double quote inside the field is doubled, or it would end the field; commas
                // and line ends are kept as they are between the quotes.
                for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
                out += "\"";
            }
        }
        out += random() % 2 == 0 ? "\n" : "\r\n";
    }
    return out;
}

std::string asJsonLines(const Table& t) {
    std::string out;
    for (const auto& row : t.rows) {
        // nlohmann::json keeps the keys of an object sorted by name, so the values come out in
        // another order than the columns: HOSTADDR stands before THRUNODE. The rows match only if
        // they are loaded by key.
        nlohmann::json object = nlohmann::json::object();
        for (std::size_t i = 0; i < row.size(); ++i) {
            const std::string& name = t.columns[i].name;
            if (!row[i]) {
                // NULL is written as an explicit null; the key is not left out.
                object[name] = nullptr;
            } else if (t.columns[i].integer) {
                // Converted so that the JSON holds a number; the string itself would be written in
                // quotes.
                object[name] = std::stoll(*row[i]);
            } else {
                object[name] = *row[i];
            }
        }
        // dump() without an indent writes a single line and escapes line ends within text, so one
        // row is one line of the file.
        out += object.dump() + "\n";
    }
    return out;
}

// Every row of every group table, each value with its type, in the order stored.
std::string dump(sqlite3* db) {
    std::string out;
    for (const char* name : {"MEMBER_NODE", "W9SRV_INODESTS", "VEX_LGB_POOL", "VEX_LGBP_CONN"}) {
        sqlite3_stmt* stmt = nullptr;
        std::string sql = std::string("SELECT * FROM ") + name + " ORDER BY rowid";
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK);
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            out += name;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                const unsigned char* text = sqlite3_column_text(stmt, i);
                out += "|" + std::to_string(sqlite3_column_type(stmt, i)) + ":" +
                       (text ? reinterpret_cast<const char*>(text) : "");
            }
            // No generated text contains this byte, so counting it counts the rows. Tables without
            // rows add nothing, and a database with no rows gives an empty string.
            out += '\x1e';
        }
        sqlite3_finalize(stmt);
    }
    return out;
}

std::unique_ptr<GroupBuild> newBuild() {
    std::string error;
    auto build = GroupBuild::create(vexhost::StatementClock::kDefaultDeadline, &error);
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot stand in
    // a function that returns one.
    EXPECT_NE(build, nullptr) << error;
    return build;
}

// A build in a file of its own in the test's folder, as vexmkdb makes it.
std::unique_ptr<GroupBuild> newFileBuild() {
    std::string error;
    auto build = GroupBuild::create(vexhost::StatementClock::kDefaultDeadline, &error, testing::TempDir());
    EXPECT_NE(build, nullptr) << error;
    return build;
}

// Loads `text` as vexmkdb loads a file of rows: from a file on disk, a line at a time.
bool loadAsFile(GroupBuild& build, const std::string& table, const std::string& text, RowFormat format,
                std::string* error) {
    // A name of its own: the tests of this file run at once, each in a process of its own.
    std::string path = testing::TempDir() + "/rows_file_XXXXXX";
    const int fd = mkstemp(path.data());
    EXPECT_GE(fd, 0);
    std::FILE* file = fd < 0 ? nullptr : fdopen(fd, "w+b");
    EXPECT_NE(file, nullptr);
    if (file == nullptr) return false;
    EXPECT_EQ(std::fwrite(text.data(), 1, text.size(), file), text.size());
    std::rewind(file);
    const bool loaded = build.loadRowsFile("f", table, file, format, error);
    std::fclose(file);
    std::remove(path.c_str());
    return loaded;
}

TEST(GroupBuildTest, CsvAndJsonLinesGiveTheDatabaseOfTheSameRowsInSql) {
    // The fixed seed repeats the same sequence on each run, so the round named by SCOPED_TRACE is
    // enough to find a failing group again.
    std::mt19937 random(20261225);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("group " + std::to_string(round));
        const std::vector<Table> group = randomGroup(random);
        std::string error;
        auto fromSql = newBuild();
        auto fromCsv = newBuild();
        auto fromJson = newBuild();
        std::size_t rows = 0;
        // Each build gets the tables in the same order, one call for each table, and the first
        // refusal ends the test with the loader's message.
        for (const Table& t : group) {
            ASSERT_TRUE(fromSql->loadScript("rows.sql", asSql(t), &error)) << error;
            ASSERT_TRUE(fromCsv->loadRows("rows.csv", t.name, asCsv(t, random), RowFormat::kCsv, &error)) << error;
            ASSERT_TRUE(fromJson->loadRows("rows.jsonl", t.name, asJsonLines(t), RowFormat::kJsonLines, &error))
                << error;
            rows += t.rows.size();
        }
        const std::string expected = dump(fromSql->finish());
        EXPECT_EQ(dump(fromCsv->finish()), expected);
        EXPECT_EQ(dump(fromJson->finish()), expected);
        // Equal dumps alone would also come from three databases that had all lost the same rows;
        // the count ties them to the rows generated.
        EXPECT_EQ(static_cast<std::size_t>(std::count(expected.begin(), expected.end(), '\x1e')), rows);
    }
}

// What is not a file of rows of its format is refused with the line where the record begins, and
// nothing of the file stays.
TEST(GroupBuildTest, FilesThatAreNotRowsAreRefusedWithTheirLine) {
    const struct {
        RowFormat format;
        std::string text;
        std::string error;
        const char* table = "MEMBER_NODE";
    } cases[] = {
        {RowFormat::kCsv, "NODE\nA\nB,C\n", "f, line 3: 2 fields where the header names 1"},
        {RowFormat::kCsv, "NODE,COLOUR\nA,red\n", "f, line 1: MEMBER_NODE has no column COLOUR"},
        {RowFormat::kCsv, "node,NODE\nA,B\n", "f, line 1: the header names NODE twice"},
        {RowFormat::kCsv, "NODE\n\"A\nB\n\"C\"x\n",
         "f, line 4: not CSV (error parsing data while strict checking enabled)"},
        {RowFormat::kCsv, "NODE\nB\n\"A\n", "f, line 3: not CSV (a quoted field without its closing quote)"},
        {RowFormat::kCsv, "NODE\n\"two\nlines\"\n\n\nX234567890123456789012345678901234\n",
         "f, line 6: MEMBER_NODE.NODE = 'X234567890123456789012345678901234': too long: 34 bytes where the field holds "
         "32"},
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
        {RowFormat::kJsonLines, "{\"NODE\": \"A\", \"NODE\": \"B\"}\n", "f, line 1: the object names NODE twice"},
        {RowFormat::kJsonLines, "{\"NODE\": \"A\"}\n{\"Node\": \"A\", \"nODE\": \"B\"}\n",
         "f, line 2: the object names NODE twice"},
        {RowFormat::kJsonLines, "{\"NODE\": " + std::string(16, '[') + std::string(16, ']') + "}\n",
         "f, line 1: nested more than 16 deep, where a row is one object"},
        {RowFormat::kJsonLines, "{\"NODE\": \"" + std::string(40, '[') + "\"}\n",  // brackets in a text do not nest
         "f, line 1: MEMBER_NODE.NODE = '" + std::string(40, '[') + "': too long: 40 bytes where the field holds 32"},
        {RowFormat::kJsonLines, "{\"NODE\": " + std::string(100000, '[') + std::string(100000, ']') + "}\n",
         "f, line 1: nested more than 16 deep, where a row is one object"},
        {RowFormat::kJsonLines, "{\"NODE\": " + std::string(100, '[') + std::string(100, ']') + "}\n",
         "f, line 1: nested more than 16 deep, where a row is one object"},
        {RowFormat::kJsonLines, "{\"NODE\": [\"" + std::string(100, 'x') + "\"]}\n",
         "f, line 1: NODE = [\"" + std::string(62, 'x') + "...: an array where a row holds a number or text"},
        {RowFormat::kCsv, "THRUNODE,ORIGINNODE,NODETYPE,W9ONLINE,PRODUCT,VERSION,HOSTADDR\nA,MZRQL:A\n",
         "f, line 2: 2 fields where the header names 7", "W9SRV_INODESTS"},
        {RowFormat::kCsv, "NODE\n" + std::string(70000, 'A') + "\n",
         "f, line 2: MEMBER_NODE.NODE = '" + std::string(64, 'A') +
             "'...: too long: 70000 bytes where the field holds 32"},
        {RowFormat::kJsonLines, "{\"RD_COUNT\": \"" + std::string(70000, '1') + "\"}\n",
         "f, line 1: VEX_LGB_POOL.RD_COUNT = '" + std::string(64, '1') + "'...: text where the field holds an integer",
         "VEX_LGB_POOL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 80));
        auto build = newBuild();
        std::string error;
        EXPECT_FALSE(build->loadRows("f", c.table, c.text, c.format, &error));
        EXPECT_EQ(error, c.error);
        sqlite3* db = build->finish();
        EXPECT_EQ(dump(db), "") << "rows of a refused file stay";
        // Read from a file a line at a time, the same refusal.
        auto fromFile = newFileBuild();
        error.clear();
        EXPECT_FALSE(loadAsFile(*fromFile, c.table, c.text, c.format, &error));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(dump(fromFile->finish()), "");
    }
}

// Rows read from a file a line at a time, into a database built on disk, give what the same text read
// whole gives in memory: the same database, each member row traced to the same line, and the file
// written out holding that database.  Texts with a byte order mark, without their last line end, and
// with records across lines.
TEST(GroupBuildTest, FilesReadALineAtATimeGiveTheDatabaseOfTheirTextWhole) {
    std::mt19937 random(20270104);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE("group " + std::to_string(round));
        const std::vector<Table> group = randomGroup(random);
        std::string error;
        auto whole = newBuild();
        auto lined = newFileBuild();
        for (const Table& t : group) {
            const RowFormat format = (round + t.name.size()) % 2 == 0 ? RowFormat::kCsv : RowFormat::kJsonLines;
            std::string text = format == RowFormat::kCsv ? asCsv(t, random) : asJsonLines(t);
            if (round % 3 == 1) text = "\xEF\xBB\xBF" + text;
            if (round % 4 == 2 && text.ends_with('\n')) text.pop_back();
            ASSERT_TRUE(whole->loadRows("f", t.name, text, format, &error)) << error;
            ASSERT_TRUE(loadAsFile(*lined, t.name, text, format, &error)) << error;
        }
        const std::string expected = dump(whole->finish());
        sqlite3* built = lined->finish();
        EXPECT_EQ(dump(built), expected);
        for (const char* table : {"VEX_LGB_POOL", "VEX_LGBP_CONN"}) {
            for (int64_t rowid = 1; rowid <= 400; ++rowid)
                ASSERT_EQ(lined->origin(table, rowid), whole->origin(table, rowid)) << table << " row " << rowid;
        }
        const std::string path = testing::TempDir() + "/written_group_" + std::to_string(getpid()) + ".db";
        ASSERT_TRUE(vextools::writeDatabaseFile(built, path, &error)) << error;
        sqlite3* written = nullptr;
        ASSERT_EQ(sqlite3_open_v2(path.c_str(), &written, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        EXPECT_EQ(dump(written), expected);
        sqlite3_close(written);
        std::remove(path.c_str());
    }
}

// Each member row read from a file is traced to the line where its record begins: after blank lines,
// for a record across lines, and for a last record without its line end.
TEST(GroupBuildTest, RowsFromAFileAreTracedToTheLinesOfTheirRecords) {
    const std::string header =
        "AT_NODE,ORIGINNODE,RD_COUNT,RD_HIT_CNT,RD_HIT_PCT,XI_COUNT,XI_RATE,DIRENT,DATAPG,STRUCTS,CONNECT,SMFID,"
        "STRUCTN,DSGROUP,TIMESTAMP,STRUCTST,STRUCTT,IDNAME\n";
    auto csvRow = [](const std::string& structn, const std::string& status) {
        return "N,O,0,1,2,3,4,5,6,7,8,SY0," + structn + ",DSNA,1261222145100000," + status + ",CACHE,DSNA";
    };
    auto jsonRow = [](const std::string& structn) {
        return "{\"AT_NODE\": \"N\", \"ORIGINNODE\": \"O\", \"RD_COUNT\": 0, \"RD_HIT_CNT\": 1, \"RD_HIT_PCT\": 2, "
               "\"XI_COUNT\": 3, \"XI_RATE\": 4, \"DIRENT\": 5, \"DATAPG\": 6, \"STRUCTS\": 7, \"CONNECT\": 8, "
               "\"SMFID\": \"SY0\", \"STRUCTN\": \"" +
               structn +
               "\", \"DSGROUP\": \"DSNA\", \"TIMESTAMP\": \"1261222145100000\", \"STRUCTST\": \"ACTIVE\", "
               "\"STRUCTT\": \"CACHE\", \"IDNAME\": \"DSNA\"}";
    };
    const struct {
        RowFormat format;
        std::string text;
    } cases[] = {
        {RowFormat::kCsv, header + csvRow("S1", "A") + "\n\n" + csvRow("S2", "\"A\nB\"") + "\n" + csvRow("S3", "A")},
        {RowFormat::kJsonLines, jsonRow("S1") + "\n\n  \n" + jsonRow("S2") + "\n" + jsonRow("S3")},
    };
    const std::vector<std::string> expected[] = {{"f, line 2", "f, line 4", "f, line 6"},
                                                 {"f, line 1", "f, line 4", "f, line 5"}};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        for (bool fromFile : {false, true}) {
            SCOPED_TRACE(std::to_string(i) + (fromFile ? " from a file" : " as a text"));
            auto build = fromFile ? newFileBuild() : newBuild();
            std::string error;
            ASSERT_TRUE(fromFile ? loadAsFile(*build, "VEX_LGB_POOL", cases[i].text, cases[i].format, &error)
                                 : build->loadRows("f", "VEX_LGB_POOL", cases[i].text, cases[i].format, &error))
                << error;
            std::vector<std::string> origins;
            for (int64_t rowid = 1; rowid <= 3; ++rowid) origins.push_back(build->origin("VEX_LGB_POOL", rowid));
            EXPECT_EQ(origins, expected[i]);
        }
    }
}

// What no reader of a field can take (a NUL byte, which ends it for the plug-ins; bytes that are not
// UTF-8) is refused alike from a script, a CSV file and JSON lines, naming the value.
TEST(GroupBuildTest, NulBytesAndInvalidUtf8AreRefusedInEveryForm) {
    const struct {
        std::string value;  // as the CSV file and the script hold it
        std::string json;   // as a JSON line writes it
        std::string why;
    } cases[] = {
        {std::string("A\0B", 3), "A\\u0000B", "MEMBER_NODE.NODE = 'A\\x00B': a NUL byte at byte 2"},
        {"A\xFF"
         "B",
         "",
         "MEMBER_NODE.NODE = 'A\xFF"
         "B': not UTF-8 (byte 2)"},
        {"AB\xC3", "", "MEMBER_NODE.NODE = 'AB\xC3': not UTF-8 (byte 3)"},
        {"A\xED\xA0\x80", "", "MEMBER_NODE.NODE = 'A\xED\xA0\x80': not UTF-8 (byte 2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        std::string error;
        auto csv = newBuild();
        EXPECT_FALSE(csv->loadRows("f", "MEMBER_NODE", "NODE\nOK\n" + c.value + "\n", RowFormat::kCsv, &error));
        EXPECT_EQ(error, "f, line 3: " + c.why);
        // JSON lines refuse raw bytes that are not UTF-8 as not JSON; their escapes reach the checks.
        if (!c.json.empty()) {
            auto json = newBuild();
            EXPECT_FALSE(
                json->loadRows("f", "MEMBER_NODE", "{\"NODE\": \"" + c.json + "\"}\n", RowFormat::kJsonLines, &error));
            EXPECT_EQ(error, "f, line 1: " + c.why);
        }
        if (c.value.find('\0') == std::string::npos) {
            auto sql = newBuild();
            EXPECT_FALSE(sql->loadScript("f", "INSERT INTO MEMBER_NODE VALUES ('" + c.value + "');\n", &error));
            EXPECT_EQ(error, "f, line 1: " + c.why);
        }
    }
}

// A byte order mark before the first line is no part of the first name or object.
TEST(GroupBuildTest, AByteOrderMarkBeginsACsvOrJsonLinesFile) {
    const std::string bom = "\xEF\xBB\xBF";
    std::string error;
    auto csv = newBuild();
    ASSERT_TRUE(csv->loadRows("f", "MEMBER_NODE", bom + "NODE\nA\n", RowFormat::kCsv, &error)) << error;
    auto json = newBuild();
    ASSERT_TRUE(json->loadRows("f", "MEMBER_NODE", bom + "{\"NODE\": \"A\"}\n", RowFormat::kJsonLines, &error))
        << error;
    EXPECT_EQ(dump(csv->finish()), dump(json->finish()));
    // Only the first: another is part of the name.
    auto twice = newBuild();
    EXPECT_FALSE(twice->loadRows("f", "MEMBER_NODE", bom + bom + "NODE\nA\n", RowFormat::kCsv, &error));
    EXPECT_EQ(error, "f, line 1: MEMBER_NODE has no column " + bom + "NODE");
}

}  // namespace
