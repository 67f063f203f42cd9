// vexmkdb: builds a group database file from SQL scripts (the schema, then data).
//
// Usage: vexmkdb OUTPUT.db SCRIPT.sql...
// The scripts run in order in one new database, which replaces OUTPUT only when all of them succeeded.
// A script holding a NUL byte is refused: SQLite would stop reading at it and drop the rest unseen.
#include <sqlite3.h>

#include <cstdio>
#include <string>

#include "host/tools/file_text.h"

namespace {

int build(const std::string& output, int scriptCount, char** scripts) {
    std::string temporary = output + ".tmp";
    std::remove(temporary.c_str());
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(temporary.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "vexmkdb: cannot create %s: %s\n", temporary.c_str(), sqlite3_errmsg(db));
        sqlite3_close(db);
        return 1;
    }
    int status = 0;
    for (int i = 0; i < scriptCount && status == 0; ++i) {
        std::optional<std::string> content = vextools::readFile(scripts[i]);
        if (!content) {
            std::fprintf(stderr, "vexmkdb: cannot read %s\n", scripts[i]);
            status = 1;
            break;
        }
        const std::string& script = *content;
        if (std::size_t nul = script.find('\0'); nul != std::string::npos) {
            std::fprintf(stderr, "vexmkdb: %s: a NUL byte at offset %zu\n", scripts[i], nul);
            status = 1;
            break;
        }
        char* message = nullptr;
        if (sqlite3_exec(db, script.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
            std::fprintf(stderr, "vexmkdb: %s: %s\n", scripts[i], message != nullptr ? message : "failed");
            status = 1;
        }
        sqlite3_free(message);
    }
    if (sqlite3_close(db) != SQLITE_OK) status = 1;
    if (status == 0 && std::rename(temporary.c_str(), output.c_str()) != 0) {
        std::fprintf(stderr, "vexmkdb: cannot write %s\n", output.c_str());
        status = 1;
    }
    if (status != 0) std::remove(temporary.c_str());
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: vexmkdb OUTPUT.db SCRIPT.sql...\n");
        return 2;
    }
    return build(argv[1], argc - 2, argv + 2);
}
