// Writing a generated group as a database file (group_file.h).
#include "bench/group_file.h"

#include <sqlite3.h>

#include <cstdio>
#include <memory>

namespace vexbench {
namespace {

// sqlite3_close refuses to close a connection that still has unfinalized statements, so every
// Statement must be gone before this runs.
struct CloseDatabase {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct Finalize {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalize>;

// Binds each row handed over by generateGroup into a statement prepared once. generateGroup has no
// way to stop early, so the sink keeps the first error and turns all later calls into no-ops; the
// caller checks ok() at the end.
class FileSink : public GroupRowSink {
public:
    FileSink(sqlite3* db, TableKind table) : db_(db) {
        std::string insert = std::string("INSERT INTO ") + memberTableName(table) + " (AT_NODE";
        // The first mark is for AT_NODE, and each column adds one more. Columns A and B would give
        // "(AT_NODE, A, B) VALUES (?, ?, ?)".
        std::string marks = "?";
        for (const DeliveredColumn& column : memberColumns(table)) {
            insert += std::string(", ") + column.name;
            marks += ", ?";
        }
        insert += ") VALUES (" + marks + ")";
        rowInsert_ = prepare(insert.c_str());
        nodeInsert_ = prepare("INSERT INTO MEMBER_NODE (NODE) VALUES (?)");
        statusInsert_ =
            prepare("INSERT INTO W9SRV_INODESTS (THRUNODE, ORIGINNODE, NODETYPE, W9ONLINE) VALUES (?, ?, 'V', 'Y')");
    }

    void member(int /*member*/, const std::string& thrunode, const std::string& origin) override {
        run(nodeInsert_.get(), {thrunode});
        run(statusInsert_.get(), {thrunode, origin});
    }
    void row(int /*member*/, const std::string& atNode, const std::vector<std::string>& values) override {
        // This also covers a failed prepare, which leaves an error and a null statement that must
        // not be bound.
        if (!ok()) return;
        sqlite3_stmt* stmt = rowInsert_.get();
        bind(stmt, 1, atNode);
        // SQLite numbers parameters from 1, and AT_NODE has that one, so values[0] goes to
        // parameter 2.
        for (std::size_t i = 0; i < values.size(); ++i) bind(stmt, static_cast<int>(i) + 2, values[i]);
        finish(stmt);
    }

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }

private:
    Statement prepare(const char* sql) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr) != SQLITE_OK && error_.empty())
            error_ = sqlite3_errmsg(db_);
        return Statement(stmt);
    }
    // Text into a column of INTEGER affinity is stored as the integer it reads as, as the script's
    // literal would be.
    static void bind(sqlite3_stmt* stmt, int index, const std::string& value) {
        // SQLITE_STATIC makes SQLite read the caller's string in place without copying it. The
        // string must live until the step, which holds because finish() steps and clears the
        // bindings before the caller returns.
        sqlite3_bind_text(stmt, index, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
    }
    void run(sqlite3_stmt* stmt, const std::vector<std::string>& values) {
        if (!ok()) return;
        for (std::size_t i = 0; i < values.size(); ++i) bind(stmt, static_cast<int>(i) + 1, values[i]);
        finish(stmt);
    }
    void finish(sqlite3_stmt* stmt) {
        if (stmt == nullptr) return;
        // The message is taken before the reset, and only the first one is kept. The reset is
        // needed before the statement can be bound again.
        if (sqlite3_step(stmt) != SQLITE_DONE && error_.empty()) error_ = sqlite3_errmsg(db_);
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
    }

    sqlite3* db_;
    std::string error_;
    Statement rowInsert_, nodeInsert_, statusInsert_;
};

}  // namespace

bool writeGroupFile(TableKind table, GroupSize size, const std::string& schema, const std::string& path,
                    std::string* error) {
    (void)std::remove(path.c_str());
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // SQLite usually gives a handle even when the open fails, and it must be closed too, so it
    // gets its owner before `rc` is checked.
    std::unique_ptr<sqlite3, CloseDatabase> db(raw);
    if (rc != SQLITE_OK) {
        *error = "cannot create " + path + ": " + (raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
        return false;
    }
    char* message = nullptr;
    // The newline keeps BEGIN out of a line comment that might end the schema. The transaction
    // stays open for all the rows.
    if (sqlite3_exec(raw, (schema + "\nBEGIN;").c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        *error = path + ": schema: " + (message != nullptr ? message : sqlite3_errmsg(raw));
        sqlite3_free(message);
        return false;
    }
    {
        // The block ends the sink, and with it the prepared statements, before the commit. On an
        // error return they are finalized before `db` closes, and closing rolls back the
        // uncommitted rows.
        FileSink sink(raw, table);
        generateGroup(table, size, sink);
        if (!sink.ok()) {
            *error = path + ": " + sink.error();
            return false;
        }
    }
    // `message` is null again here, as a successful sqlite3_exec sets it so.
    if (sqlite3_exec(raw, "COMMIT", nullptr, nullptr, &message) != SQLITE_OK) {
        *error = path + ": " + (message != nullptr ? message : sqlite3_errmsg(raw));
        sqlite3_free(message);
        return false;
    }
    return true;
}

}  // namespace vexbench
