// Fuzz target: the host's translation of the data server's SQL and its execution on the group database.
//
// The first input byte picks a well-formed beginning of a statement; each further byte picks a piece
// of text from a vocabulary of the dialect's keywords, the group database's logical and internal
// names, literals with quotes, comments, AT clauses and words that would write or reach outside the
// database, or stands for a control character.  Whatever the text, the host either refuses it at compile time or runs
// it as a single read-only statement: the database never changes, and no refused or run statement faults.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "fuzz/group_schema.h"
#include "host/sqlservice/group_database.h"

namespace {

constexpr const char* kVocabulary[] = {
    "SELECT ",
    "*",
    " FROM ",
    "VEX.LGB_POOL",
    "VEX.LGBP_CONN",
    "W9SRV.INODESTS",
    " AT(",
    "'RQLA1:SYSA:RQL'",
    ")",
    " WHERE ",
    "ORIGINNODE",
    " = ",
    " LIKE ",
    "'MZRQL:*'",
    "';",
    "'",
    "''",
    "')",
    "\"",
    ";",
    " -- ",
    "/*",
    "*/",
    ",",
    " AND ",
    " OR ",
    " UNION SELECT ",
    "AT_NODE",
    "MEMBER_NODE",
    "sqlite_master",
    "VEX_LGB_POOL",
    " INSERT INTO ",
    " DELETE FROM ",
    " UPDATE ",
    " SET ",
    " DROP TABLE ",
    " ATTACH ",
    " PRAGMA ",
    "load_extension('x')",
    "randomblob(100000000)",
    "COUNT(*)",
    "?",
    ":x",
    "1",
    "(",
    " ",
    "\n",
    "STRUCTN",
    "IDNAME",
    "THRUNODE",
    " ORDER BY ",
    " LIMIT ",
    "x'00'",
    "CAST(",
    " AS ",
    "CHAR(8)",
    "W9SRV.",
    "VEX.",
    "AT('",
    "RQL'A",
    "') OR ('1'='1",
    " WITH ",
    " RECURSIVE ",
    "VALUES(1)",
};
constexpr std::size_t kVocabularySize = sizeof kVocabulary / sizeof kVocabulary[0];
constexpr uint8_t kRawFrom = 0xE0;  // bytes from here on stand for the characters 0 to 31

constexpr const char* kBeginnings[] = {
    "",
    "SELECT ORIGINNODE, STRUCTN FROM VEX.LGB_POOL AT('RQLA1:SYSA:RQL') WHERE ",
    "SELECT THRUNODE, ORIGINNODE FROM W9SRV.INODESTS WHERE ",
    "SELECT * FROM VEX.LGBP_CONN AT(",
    "SELECT STRUCTN FROM VEX.LGB_POOL AT('RQLA1:SYSA:RQL')",
    "SELECT THRUNODE FROM W9SRV.INODESTS",
};
constexpr std::size_t kBeginningCount = sizeof kBeginnings / sizeof kBeginnings[0];

const char* const kGroup =
    "INSERT INTO W9SRV_INODESTS (THRUNODE, ORIGINNODE, NODETYPE, W9ONLINE) VALUES "
    "('RQLA1:SYSA:RQL', 'MZRQL:RQLA1:SYSA', 'V', 'Y');\n"
    "INSERT INTO MEMBER_NODE (NODE) VALUES ('RQLA1:SYSA:RQL');\n"
    "INSERT INTO VEX_LGB_POOL (AT_NODE, ORIGINNODE, STRUCTN, DSGROUP, TIMESTAMP, STRUCTT, IDNAME) VALUES "
    "('RQLA1:SYSA:RQL', 'MZRQL:RQLA1:SYSA', 'DSNA_GBP0', 'DSNA', '1261222145500000', 'CACHE', 'DSNA');\n";

// Runs a statement that the host accepted to its end, as a cursor would.
void runToEnd(vexhost::GroupDatabase& db, const vexhost::CompiledStatement& statement) {
    std::string error;
    std::unique_ptr<vexhost::PreparedStatement> prepared = db.prepare(statement, &error);
    if (!prepared) return;
    if (!sqlite3_stmt_readonly(prepared->stmt.get())) __builtin_trap();
    // Stepped as the host's cursors step, each step within the deadline, so that a statement without an
    // end is stopped rather than left running.
    for (int rows = 0; rows < 1000 && db.step(*prepared) == SQLITE_ROW; ++rows) {
    }
}

// A fingerprint of everything the database holds, read through the host itself.
std::string contents(vexhost::GroupDatabase& db) {
    std::string all;
    for (const char* query : {"SELECT THRUNODE, ORIGINNODE FROM W9SRV.INODESTS;",
                              "SELECT STRUCTN, TIMESTAMP FROM VEX.LGB_POOL AT('RQLA1:SYSA:RQL');"}) {
        vexhost::CompiledStatement statement;
        std::string error;
        if (db.compile(query, &statement, &error) != 0) __builtin_trap();
        std::unique_ptr<vexhost::PreparedStatement> prepared = db.prepare(statement, &error);
        if (!prepared) __builtin_trap();
        while (sqlite3_step(prepared->stmt.get()) == SQLITE_ROW) {
            for (int c = 0; c < sqlite3_column_count(prepared->stmt.get()); ++c) {
                const unsigned char* text = sqlite3_column_text(prepared->stmt.get(), c);
                all += text != nullptr ? reinterpret_cast<const char*>(text) : "<null>";
                all += '|';
            }
        }
    }
    return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::unique_ptr<vexhost::GroupDatabase> db = [] {
        vexhost::Status status;
        auto opened = vexhost::GroupDatabase::openScript(vexfuzz::groupSchema(), kGroup, &status);
        if (!opened) {
            std::fprintf(stderr, "cannot open the group database: %s\n", status.message().c_str());
            __builtin_trap();
        }
        // A statement without an end is stopped as the host stops it, only sooner.
        opened->setDeadline(std::chrono::milliseconds(50));
        return opened;
    }();
    static const std::string before = contents(*db);

    // A first byte 0xFF: the rest is the statement as it stands, so that a seed can hold a whole
    // statement written to hurt the host.
    // Otherwise the first byte picks a well-formed beginning (or none), so that many inputs get past the
    // parser and reach the rules behind it, and the second bounds how many pieces follow: short
    // statements are the ones that parse.
    const bool verbatim = size > 0 && data[0] == 0xFF;
    std::string text = verbatim   ? std::string(reinterpret_cast<const char*>(data + 1), size - 1)
                       : size > 0 ? kBeginnings[data[0] % kBeginningCount]
                                  : "";
    const std::size_t end = verbatim ? 0 : size > 1 ? std::min(size, std::size_t{2} + (data[1] & 0x7F) % 12) : size;
    for (std::size_t i = 2; i < end; ++i) {
        if (data[i] < kRawFrom) {
            text += kVocabulary[data[i] % kVocabularySize];
        } else {
            text += static_cast<char>(data[i] - kRawFrom);  // control characters and NUL
        }
    }
    vexhost::CompiledStatement statement;
    std::string error;
    if (db->compile(text, &statement, &error) == 0) runToEnd(*db, statement);
    if (contents(*db) != before) __builtin_trap();
    return 0;
}
