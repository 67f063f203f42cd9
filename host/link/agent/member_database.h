// The database file that a member agent serves, opened again whenever a new build replaces it.
//
// vexmkdb builds a database beside its target and renames it into place, so a replaced file is a new
// file at the same path.  Each statement asks for the database as the path is now: a file that is no
// longer the one opened (another device, inode, size or modification time) is opened anew, and the
// statements under way keep the one they started on, which closes when the last of them ends.
#ifndef VEX_HOST_LINK_AGENT_MEMBER_DATABASE_H
#define VEX_HOST_LINK_AGENT_MEMBER_DATABASE_H

#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/sqlservice/group_database.h"

namespace vexmember {

// One opening of the file.  GroupDatabase is not thread-safe: the users of `db` hold `mutex`.  A
// statement runs on a connection of its own, leased from the opening's pool, so that no statement
// waits behind another's steps.
struct OpenedDatabase {
    std::mutex mutex;
    std::unique_ptr<vexhost::GroupDatabase> db;

    std::string path;                      // the file, opened again for each new connection
    std::chrono::milliseconds deadline{};  // of each piece of a statement's work
    // A connection for one statement: a spare one, or a new one of the file (which is, at worst, a
    // file that replaced this one since: the next statement would read it anyway).  Null and `*error`
    // when it cannot be opened.
    std::unique_ptr<vexhost::GroupDatabase> lease(std::string* error);
    // Back from its statement: kept as a spare, or closed when there are kSpareConnections already.
    void giveBack(std::unique_ptr<vexhost::GroupDatabase> connection);
    static constexpr std::size_t kSpareConnections = 8;

private:
    std::mutex poolMutex_;  // guards spare_
    std::vector<std::unique_ptr<vexhost::GroupDatabase>> spare_;
};

// Whether the file at `path` is a SQLite database in WAL mode (its format versions, bytes 18 and 19 of
// the header, are 2): even read-only, SQLite would write a -wal and a -shm file beside it.
bool isWalDatabase(const std::string& path);
// Opens the file as the agent serves it: refused when it is in WAL mode, as the hub's tools refuse it.
std::unique_ptr<vexhost::GroupDatabase> openMemberFile(const std::string& path, std::string* error);

class MemberDatabase {
public:
    // `deadline`: that of each piece of a statement's work, as on the hub.
    MemberDatabase(std::string path, std::chrono::milliseconds deadline);

    // The database the path holds now; null and `*error` when it cannot be opened.
    std::shared_ptr<OpenedDatabase> current(std::string* error);
    // How many times a file was opened (the first time included).
    int openings() const;

private:
    struct FileIdentity {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        long long modifiedNs = 0;
        bool operator==(const FileIdentity&) const = default;
    };
    static bool identify(const std::string& path, FileIdentity* out);

    const std::string path_;
    const std::chrono::milliseconds deadline_;
    mutable std::mutex mutex_;  // guards the fields below
    std::shared_ptr<OpenedDatabase> opened_;
    FileIdentity identity_;
    int openings_ = 0;
};

}  // namespace vexmember

#endif  // VEX_HOST_LINK_AGENT_MEMBER_DATABASE_H
