// vexmkdb: builds a group database file from SQL scripts (the schema, then data).
//
// Usage: vexmkdb OUTPUT.db SCRIPT.sql...
// The scripts run in order in one new database, which replaces OUTPUT only when all of them succeeded.
// A script holding a NUL byte is refused: SQLite would stop reading at it and drop the rest unseen.
#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/tools/file_text.h"

namespace {

// One line on standard error.  A diagnostic that cannot be written has nowhere else to go: the exit
// status still tells the failure.
void complain(const std::string& line) {
    (void)std::fprintf(stderr, "vexmkdb: %s\n", line.c_str());
}

int build(const std::string& output, int scriptCount, char** scripts) {
    std::string temporary = output + ".tmp";
    // A temporary left by an earlier run goes first: SQLite would open it and run the scripts on top.
    if (std::remove(temporary.c_str()) != 0 && errno != ENOENT) {
        complain("cannot remove " + temporary + ": " + std::strerror(errno));
        return 1;
    }
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(temporary.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        complain("cannot create " + temporary + ": " + sqlite3_errmsg(db));
        sqlite3_close(db);
        return 1;
    }
    int status = 0;
    for (int i = 0; i < scriptCount && status == 0; ++i) {
        std::optional<std::string> content = vextools::readFile(scripts[i]);
        if (!content) {
            complain(std::string("cannot read ") + scripts[i]);
            status = 1;
            break;
        }
        const std::string& script = *content;
        if (std::size_t nul = script.find('\0'); nul != std::string::npos) {
            complain(std::string(scripts[i]) + ": a NUL byte at offset " + std::to_string(nul));
            status = 1;
            break;
        }
        char* message = nullptr;
        if (sqlite3_exec(db, script.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
            complain(std::string(scripts[i]) + ": " + (message != nullptr ? message : "failed"));
            status = 1;
        }
        sqlite3_free(message);
    }
    if (sqlite3_close(db) != SQLITE_OK) status = 1;
    if (status == 0 && std::rename(temporary.c_str(), output.c_str()) != 0) {
        complain("cannot write " + output);
        status = 1;
    }
    // What a failed run leaves is gone or, if it cannot be removed, removed by the next run.
    if (status != 0) (void)std::remove(temporary.c_str());
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        (void)std::fprintf(stderr, "usage: vexmkdb OUTPUT.db SCRIPT.sql...\n");
        return 2;
    }
    return build(argv[1], argc - 2, argv + 2);
}
