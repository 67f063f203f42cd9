// The member agent's database file, opened again when it is replaced.
#include "host/link/agent/member_database.h"

#include <utility>

namespace vexmember {

MemberDatabase::MemberDatabase(std::string path, std::chrono::milliseconds deadline)
    : path_(std::move(path)), deadline_(deadline) {}

bool MemberDatabase::identify(const std::string& path, FileIdentity* out) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return false;
    out->device = info.st_dev;
    out->inode = info.st_ino;
    out->size = info.st_size;
    out->modifiedNs = static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
    return true;
}

std::shared_ptr<OpenedDatabase> MemberDatabase::current(std::string* error) {
    FileIdentity now;
    bool present = identify(path_, &now);
    std::lock_guard<std::mutex> lock(mutex_);
    if (opened_ != nullptr && (!present || now == identity_)) {
        // A file gone for a moment (between a removal and a rename) leaves the last one served.
        return opened_;
    }
    auto fresh = std::make_shared<OpenedDatabase>();
    fresh->db = vexhost::GroupDatabase::openFile(path_, error);
    if (fresh->db == nullptr) {
        // A file that cannot be opened (a half-written one) leaves the last one served, if any.
        if (opened_ != nullptr) return opened_;
        return nullptr;
    }
    fresh->db->setDeadline(deadline_);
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
