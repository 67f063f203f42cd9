// Building a group database from the user's rows (group_build.h).
#include "host/tools/mkdb/group_build.h"

#include <new>

#include "host/sqlservice/connection_guard.h"
#include "host/sqlservice/group_schema.h"
#include "host/sqlservice/row_checks.h"
#include "host/sqlservice/script_loader.h"

namespace vextools {

std::string namedError(const std::string& name, const std::string& error) {
    return name + (error.starts_with("line ") ? ", " : ": ") + error;
}

std::unique_ptr<GroupBuild> GroupBuild::create(std::chrono::milliseconds deadline, std::string* error) {
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    vexhost::OwnedConnection db(raw);
    if (rc != SQLITE_OK) {
        *error =
            std::string("cannot make a database: ") + (db != nullptr ? sqlite3_errmsg(db.get()) : sqlite3_errstr(rc));
        return nullptr;
    }
    if (!vexhost::hardenConnection(db.get(), error)) return nullptr;
    const std::string schema(vexhost::groupSchemaText());
    if (sqlite3_exec(db.get(), schema.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        *error = std::string("cannot make the group schema: ") + sqlite3_errmsg(db.get());
        return nullptr;
    }
    if (!vexhost::installRowChecks(db.get(), error)) return nullptr;
    std::unique_ptr<GroupBuild> build(new GroupBuild(std::move(db)));
    build->clock_->setDeadline(deadline);
    return build;
}

bool GroupBuild::loadScript(const std::string& name, std::string_view text, std::string* error,
                            const Progress& progress) {
    try {
        std::string why;
        if (vexhost::runRowScript(db_.get(), text, *clock_, &why, progress)) return true;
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
        if (loadRowText(db_.get(), *clock_, table, text, format, &why, progress)) return true;
        *error = namedError(name, why);
    } catch (const std::bad_alloc&) {
        error->assign("out of memory");
    }
    return false;
}

sqlite3* GroupBuild::finish() {
    vexhost::removeRowChecks(db_.get());
    return db_.get();
}

}  // namespace vextools
