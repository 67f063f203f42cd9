// Building a group database from the user's rows (group_build.h).
#include "host/tools/mkdb/group_build.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "host/sqlservice/connection_guard.h"
#include "host/sqlservice/group_schema.h"
#include "host/sqlservice/row_checks.h"
#include "host/sqlservice/script_loader.h"

namespace vextools {

std::string namedError(const std::string& name, const std::string& error) {
    return name + (error.starts_with("line ") ? ", " : ": ") + error;
}

namespace {

// A new empty file in `dir` for a scratch database, or empty and `*error`.
std::string scratchFile(const std::string& dir, std::string* error) {
    std::string path = dir + "/.vexmkdb.XXXXXX";
    // mkostemp writes the unique name over the X's in path itself and creates the file, so no
    // other process can be given the same name. O_CLOEXEC keeps the descriptor out of programs
    // started meanwhile.
    const int fd = mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot make a database in " + dir + ": " + std::strerror(errno);
        return "";
    }
    (void)close(fd);
    // The file stays behind, empty, and SQLite opens an empty file as a new database.
    return path;
}

void removeScratch(const std::string& path) {
    // An empty path stands for a database in memory, which has no files. The results of the
    // unlinks are ignored, as the journal is often not there.
    if (path.empty()) return;
    (void)unlink(path.c_str());
    (void)unlink((path + "-journal").c_str());
}

}  // namespace

std::unique_ptr<GroupBuild> GroupBuild::create(std::chrono::milliseconds deadline, std::string* error,
                                               const std::string& scratchDir) {
    std::string scratch;
    if (!scratchDir.empty()) {
        scratch = scratchFile(scratchDir, error);
        if (scratch.empty()) return nullptr;
    }
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(scratch.empty() ? ":memory:" : scratch.c_str(), &raw,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // The handle is owned before rc is looked at, because SQLite may hand one out even when the
    // open fails, and it must be closed all the same.
    vexhost::OwnedConnection db(raw);
    auto failed = [&](const std::string& why) -> std::unique_ptr<GroupBuild> {
        *error = why;
        // The connection is closed before its file is removed, and each failure from here on goes
        // through this path, so no scratch file is left behind.
        db.reset();
        removeScratch(scratch);
        return nullptr;
    };
    // The handle is null when SQLite had no memory for it; the message then comes from the code
    // alone.
    if (rc != SQLITE_OK) {
        return failed(std::string("cannot make a database: ") +
                      (db != nullptr ? sqlite3_errmsg(db.get()) : sqlite3_errstr(rc)));
    }
    if (!vexhost::hardenConnection(db.get(), error)) return failed(*error);
    // The file is the build's own until it is written out: nothing needs it on disk before then.
    if (!scratch.empty() && sqlite3_exec(db.get(), "PRAGMA synchronous = OFF", nullptr, nullptr, nullptr) != SQLITE_OK)
        return failed(std::string("cannot set up the database: ") + sqlite3_errmsg(db.get()));
    // The copy gives sqlite3_exec the terminated string it needs.
    const std::string schema(vexhost::groupSchemaText());
    if (sqlite3_exec(db.get(), schema.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        return failed(std::string("cannot make the group schema: ") + sqlite3_errmsg(db.get()));
    if (!vexhost::installRowChecks(db.get(), error)) return failed(*error);
    // From here the build owns both the connection and the scratch file, and its destructor
    // releases them.
    std::unique_ptr<GroupBuild> build(new GroupBuild(std::move(db), scratch));
    build->clock_->setDeadline(deadline);
    // The hook is set after the schema is made, so only rows loaded later are noted. It holds the
    // bare address of the build, which therefore must not move while the connection is open.
    sqlite3_update_hook(build->db_.get(), onInsert, build.get());
    return build;
}

GroupBuild::~GroupBuild() {
    clock_.reset();  // before the connection closes
    // The file is unlinked only once the connection on it is closed.
    db_.reset();
    removeScratch(scratch_);
}

bool GroupBuild::loadScript(const std::string& name, std::string_view text, std::string* error,
                            const Progress& progress) {
    try {
        std::string why;
        // A script reports its progress as offsets only, so loadTracked works out the line numbers
        // from the text.
        auto load = [&](const Progress& told) { return vexhost::runRowScript(db_.get(), text, *clock_, &why, told); };
        if (loadTracked(name, text, true, progress, load)) return true;
        *error = namedError(name, why);
    } catch (const std::bad_alloc&) {
        error->assign("out of memory");
    }
    return false;
}

bool GroupBuild::loadRows(const std::string& name, std::string_view table, std::string_view text, RowFormat format,
                          std::string* error, const Progress& progress) {
    try {
        std::string why;
        // The row loader reports a line number with each offset, so loadLined can use it without
        // counting lines in the text.
        auto load = [&](const RowProgress& told) {
            return loadRowLines(db_.get(), *clock_, table, text, format, &why, told);
        };
        if (loadLined(name, progress, load)) return true;
        *error = namedError(name, why);
    } catch (const std::bad_alloc&) {
        error->assign("out of memory");
    }
    return false;
}

bool GroupBuild::loadRowsFile(const std::string& name, std::string_view table, std::FILE* file, RowFormat format,
                              std::string* error, const Progress& progress) {
    try {
        std::string why;
        // The rows come from a stream here and there is no text to count lines in; the loader's
        // own line numbers are what makes the origins possible.
        auto load = [&](const RowProgress& told) {
            return loadRowFile(db_.get(), *clock_, table, file, format, &why, told);
        };
        if (loadLined(name, progress, load)) return true;
        *error = namedError(name, why);
    } catch (const std::bad_alloc&) {
        error->assign("out of memory");
    }
    return false;
}

sqlite3* GroupBuild::finish() {
    // Call this once all loading is done: the row checks and the hook go, so rows inserted
    // afterwards are neither checked nor given an origin. Origins already recorded stay available,
    // and the connection returned still belongs to the build.
    vexhost::removeRowChecks(db_.get());
    sqlite3_update_hook(db_.get(), nullptr, nullptr);
    // What reads the whole database built on disk after the load (the row report groups every row)
    // sorts in files, as the database itself is on disk, rather than in memory that grows with the rows.
    // The loading's own statements, the user's, stay within the heap's bound.
    if (!scratch_.empty()) (void)sqlite3_exec(db_.get(), "PRAGMA temp_store = FILE", nullptr, nullptr, nullptr);
    return db_.get();
}

namespace {

constexpr int64_t kMostTrackedRows = int64_t{1} << 31;  // a rowid past this (given by a script) is not tracked

// The result is the table's index into origins_; -1 marks a table whose rows are not tracked.
int memberTable(const char* table) {
    if (std::strcmp(table, "VEX_LGB_POOL") == 0) return 0;
    if (std::strcmp(table, "VEX_LGBP_CONN") == 0) return 1;
    return -1;
}

// The offset of what begins at or after `pos`: past blanks, and past SQL comments in a script.
std::size_t beginning(std::string_view text, std::size_t pos, bool script) {
    while (pos < text.size()) {
        const char c = text[pos];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++pos;
        } else if (script && text.substr(pos, 2) == "--") {
            const std::size_t end = text.find('\n', pos);
            // A comment that is never closed, here or below, runs to the end of the text, so the
            // loop ends there.
            pos = end == std::string_view::npos ? text.size() : end + 1;
        } else if (script && text.substr(pos, 2) == "/*") {
            const std::size_t end = text.find("*/", pos + 2);
            pos = end == std::string_view::npos ? text.size() : end + 2;
        } else {
            break;
        }
    }
    return pos;
}

}  // namespace

void GroupBuild::onInsert(void* self, int operation, const char* database, const char* table,
                          sqlite3_int64 rowid) noexcept {
    // Updates, deletes and rows of temporary tables are passed over.
    if (operation != SQLITE_INSERT || std::strcmp(database, "main") != 0) return;
    const int member = memberTable(table);
    if (member < 0) return;
    try {
        // SQLite calls this in the middle of a statement, when its line is not yet worked out, so
        // the row only waits in pending_. An exception must not pass through SQLite's C code,
        // hence the catch.
        static_cast<GroupBuild*>(self)->pending_.emplace_back(member, rowid);
    } catch (const std::bad_alloc&) {
        // The row's origin is not known: the report names it by its row alone.
    }
}

bool GroupBuild::loadTracked(const std::string& name, std::string_view text, bool script, const Progress& progress,
                             const std::function<bool(const Progress&)>& load) {
    inputs_.push_back(name);
    // Inputs are numbered from 1, as 0 in a RowOrigin means that the origin is not known.
    const auto input = static_cast<uint32_t>(inputs_.size());
    std::size_t segment = 0;  // where the statement or record being loaded begins, or text before it
    std::size_t counted = 0;  // the lines before this offset are counted
    uint32_t line = 1;
    auto settle = [&]() {
        // Without waiting rows no lines are counted; a later call catches up from counted.
        if (pending_.empty()) return;
        const std::size_t start = beginning(text, segment, script);
        for (; counted < start && counted < text.size(); ++counted) line += text[counted] == '\n' ? 1 : 0;
        for (const auto& [member, rowid] : pending_) {
            if (rowid < 1 || rowid > kMostTrackedRows) continue;
            std::vector<RowOrigin>& origins = origins_[member];
            const auto index = static_cast<std::size_t>(rowid - 1);
            // Row ids may leave gaps; the entries in between keep input 0 and origin() returns
            // nothing for them.
            if (index >= origins.size()) origins.resize(index + 1);
            origins[index] = RowOrigin{input, line};
        }
        pending_.clear();
    };
    // Rows may be left from a load that ended in an exception; they must not be credited to this
    // input.
    pending_.clear();
    auto told = [&](std::size_t offset) {
        // The waiting rows belong to the statement that began at the old segment, so they are
        // settled before segment moves on. The other way round they would get the next statement's
        // line.
        settle();
        segment = offset;
        if (progress) progress(offset);
    };
    const bool loaded = load(told);
    // This takes in the rows that came after the last progress call, also when the load failed.
    settle();
    return loaded;
}

// Gives every row waiting since the last call the same input and line. A row id seen before takes
// the newer origin.
void GroupBuild::settleAt(uint32_t input, std::size_t line) {
    for (const auto& [member, rowid] : pending_) {
        if (rowid < 1 || rowid > kMostTrackedRows) continue;
        std::vector<RowOrigin>& origins = origins_[member];
        const auto index = static_cast<std::size_t>(rowid - 1);
        if (index >= origins.size()) origins.resize(index + 1);
        origins[index] = RowOrigin{input, static_cast<uint32_t>(line)};
    }
    pending_.clear();
}

bool GroupBuild::loadLined(const std::string& name, const Progress& progress,
                           const std::function<bool(const RowProgress&)>& load) {
    inputs_.push_back(name);
    const auto input = static_cast<uint32_t>(inputs_.size());
    pending_.clear();
    std::size_t lastLine = 0;
    auto told = [&](std::size_t offset, std::size_t line) {
        settleAt(input, line);
        lastLine = line;
        if (progress) progress(offset);
    };
    const bool loaded = load(told);
    // Rows that came after the last report take the line of that report.
    settleAt(input, lastLine);
    return loaded;
}

std::string GroupBuild::origin(const std::string& table, int64_t rowid) const {
    const int member = memberTable(table.c_str());
    if (member < 0 || rowid < 1) return "";
    const std::vector<RowOrigin>& origins = origins_[member];
    const auto index = static_cast<std::size_t>(rowid - 1);
    // An index past the end or an input of 0 means that no origin was recorded for the row.
    if (index >= origins.size() || origins[index].input == 0) return "";
    return inputs_[origins[index].input - 1] + ", line " + std::to_string(origins[index].line);
}

}  // namespace vextools
