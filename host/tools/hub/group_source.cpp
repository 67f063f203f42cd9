// Opening the group database for the query tool.
#include "host/tools/hub/group_source.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "host/dataserver/database_image.h"
#include "host/sqlservice/bounded_heap.h"
#include "host/sqlservice/group_schema.h"
#include "host/tools/hub/file_text.h"
#include "host/tools/hub/read_only_guard.h"
#include "host/vtab/hidden_tables.h"

namespace vextools {
namespace {

constexpr char kSqliteHeader[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};

// The file's format versions (header bytes 18 and 19) are 2 for a database in WAL mode.
constexpr std::size_t kWriteVersionOffset = 18;
constexpr char kWalVersion = 2;

bool startsWithSqliteHeader(const std::string& path, bool* wal) {
    std::ifstream in(path, std::ios::binary);
    char header[kWriteVersionOffset + 2] = {};
    in.read(header, sizeof header);
    *wal = in.gcount() == sizeof header &&
           (header[kWriteVersionOffset] == kWalVersion || header[kWriteVersionOffset + 1] == kWalVersion);
    return in.gcount() >= static_cast<std::streamsize>(sizeof kSqliteHeader) &&
           std::memcmp(header, kSqliteHeader, sizeof kSqliteHeader) == 0;
}

// The text of a script, refused when it holds a NUL byte: SQLite would stop reading there.
bool readScript(const std::string& path, std::string* text, std::string* error) {
    std::optional<std::string> content = readFile(path);
    if (!content) {
        *error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    if (std::size_t nul = content->find('\0'); nul != std::string::npos) {
        *error = path + ": a NUL byte at offset " + std::to_string(nul);
        return false;
    }
    *text = std::move(*content);
    return true;
}

// The tool's connection is used by one thread at a time: the thread that runs the tool's statements, or in
// the exporter the one fan-out's thread (SharedScrape lets no two run at once, and hands the connection
// on under its lock).  So SQLite need take no mutex of its own at each call, a few per value read.  The
// one call from another thread, the statement timer's sqlite3_interrupt, takes none in any mode.
constexpr int kOneThreadAtATime = SQLITE_OPEN_NOMUTEX;

bool openFileConnection(const std::string& path, vexhost::OwnedConnection* connection, std::string* error) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | kOneThreadAtATime, nullptr);
    connection->reset(db);
    if (rc != SQLITE_OK) {
        *error = "cannot open " + path + ": " + (db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        return false;
    }
    if (!guardToolConnection(db, error)) return false;
    if (vexvtab::refuseHiddenTables(db, error)) return true;
    *error = path + ": " + *error;
    return false;
}

bool openCopyConnection(vexhost::DataServer& server, vexhost::OwnedConnection* connection, std::string* error) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | kOneThreadAtATime, nullptr);
    connection->reset(db);
    std::string why = rc == SQLITE_OK ? "" : sqlite3_errstr(rc);
    // The copy is the process's own: the guard keeps the user's SQL from changing it, as it does on a
    // file's connection, and the scrape may keep its rows in temporary tables there.
    if (rc != SQLITE_OK || !vexhost::copyDatabase(server, db, &why)) {
        *error = "cannot copy the group database into memory: " + why;
        return false;
    }
    return guardToolConnection(db, error);
}

}  // namespace

bool isDatabaseFile(const std::string& path) {
    bool wal = false;
    return startsWithSqliteHeader(path, &wal);
}

bool openGroupSource(const std::string& path, GroupSource* source, std::string* error) {
    // Nothing in a hub reads SQLite's memory status but its heap limit, which the bounded heap keeps
    // without a mutex around every allocation.  A process that used SQLite before keeps SQLite's own.
    (void)vexhost::useBoundedHeap();
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        *error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    if (S_ISDIR(info.st_mode)) {
        *error = "cannot open " + path + ": is a directory";
        return false;
    }
    bool wal = false;
    if (startsWithSqliteHeader(path, &wal)) {
        // Even read-only, SQLite opens a database in WAL mode with a -wal and a -shm file beside it.
        if (wal) {
            *error = path + " is in WAL mode, which the tool does not open (it would write beside it); " +
                     "make a copy in rollback mode: sqlite3 COPY 'PRAGMA journal_mode = DELETE'";
            return false;
        }
        vexhost::DataServerOptions options;
        options.file = path;
        vexhost::Status status;
        source->server = vexhost::DataServer::open(options, &status);
        if (source->server == nullptr) {
            *error = status.message();
            return false;
        }
        return openFileConnection(path, &source->connection, error);
    }

    std::string data;
    if (!readScript(path, &data, error)) return false;
    // The schema is this build's, the one its plug-ins read; a script gives rows only, loaded and
    // checked as vexmkdb loads them.
    vexhost::DataServerOptions options;
    options.schema = std::string(vexhost::groupSchemaText());
    options.rows = std::move(data);
    options.checkValues = true;
    vexhost::Status status;
    source->server = vexhost::DataServer::open(options, &status);
    if (source->server == nullptr) {
        // A failure of the rows names the line of the user's script ("line N: ...").
        *error = status.code() == vexhost::StatusCode::kRows ? path + ", " + status.message()
                                                             : path + ": " + status.message();
        return false;
    }
    return openCopyConnection(*source->server, &source->connection, error);
}

}  // namespace vextools
