// The member agent's database file, opened again when it is replaced.
#include "host/link/agent/member_database.h"

#include <fstream>
#include <utility>

namespace vexmember {

// Reads the first 20 bytes: the 16-byte signature, then the write and read versions at offsets 18
// and 19. A missing or shorter file gives false, which leaves it to the opening itself to report.
bool isWalDatabase(const std::string& path) {
    static constexpr char kHeader[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                         'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
    constexpr std::size_t kWriteVersion = 18;
    constexpr char kWal = 2;
    std::ifstream in(path, std::ios::binary);
    char header[kWriteVersion + 2] = {};
    in.read(header, sizeof header);
    return in.gcount() == sizeof header && std::equal(kHeader, kHeader + sizeof kHeader, header) &&
           (header[kWriteVersion] == kWal || header[kWriteVersion + 1] == kWal);
}

std::unique_ptr<vexhost::GroupDatabase> openMemberFile(const std::string& path, std::string* error) {
    if (isWalDatabase(path)) {
        *error = path + " is in WAL mode, which the agent does not open (it would write beside it); " +
                 "make a copy in rollback mode: sqlite3 COPY 'PRAGMA journal_mode = DELETE'";
        return nullptr;
    }
    return vexhost::GroupDatabase::openFile(path, error);
}

// The pool's lock covers only the search for a spare, so a slow opening does not hold up other
// leases. Spares already carry the deadline from their own opening.
std::unique_ptr<vexhost::GroupDatabase> OpenedDatabase::lease(std::string* error) {
    {
        std::lock_guard lock(poolMutex_);
        if (!spare_.empty()) {
            std::unique_ptr<vexhost::GroupDatabase> connection = std::move(spare_.back());
            spare_.pop_back();
            return connection;
        }
    }
    std::unique_ptr<vexhost::GroupDatabase> connection = openMemberFile(path, error);
    if (connection != nullptr) connection->setDeadline(deadline);
    return connection;
}

void OpenedDatabase::giveBack(std::unique_ptr<vexhost::GroupDatabase> connection) {
    std::lock_guard lock(poolMutex_);
    // Past the bound the connection is not kept and is destroyed with the parameter.
    if (spare_.size() < kSpareConnections) spare_.push_back(std::move(connection));
}

MemberDatabase::MemberDatabase(std::string path, std::chrono::milliseconds deadline)
    : path_(std::move(path)), deadline_(deadline) {}

bool MemberDatabase::identify(const std::string& path, FileIdentity* out) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return false;
    out->device = info.st_dev;
    out->inode = info.st_ino;
    out->size = info.st_size;
    // Seconds and nanoseconds become one number, 5 s and 7 ns giving 5000000007, so two writes
    // within the same second can still differ.
    out->modifiedNs = static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
    return true;
}

std::shared_ptr<OpenedDatabase> MemberDatabase::current(std::string* error) {
    FileIdentity now;
    // The identity is taken before the file is opened. If the file is replaced in between, the
    // older identity is stored and the next call opens again; the other order could hide the
    // replacement.
    bool present = identify(path_, &now);
    std::lock_guard<std::mutex> lock(mutex_);
    if (opened_ != nullptr && (!present || now == identity_)) {
        // A file gone for a moment (between a removal and a rename) leaves the last one served.
        return opened_;
    }
    auto fresh = std::make_shared<OpenedDatabase>();
    // Opened with the mutex held, so callers arriving together after a replacement wait for one
    // opening.
    fresh->db = openMemberFile(path_, error);
    fresh->path = path_;
    fresh->deadline = deadline_;
    // The stored identity stays as it was, so later calls try again. `*error` may be filled even
    // though a database is returned: judge by the pointer.
    if (fresh->db == nullptr) {
        // A file that cannot be opened (a half-written one) leaves the last one served, if any.
        if (opened_ != nullptr) return opened_;
        return nullptr;
    }
    fresh->db->setDeadline(deadline_);
    // Callers still holding the previous database keep it alive through their shared pointers.
    opened_ = std::move(fresh);
    identity_ = now;
    ++openings_;
    return opened_;
}

int MemberDatabase::openings() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return openings_;
}

}  // namespace vexmember
