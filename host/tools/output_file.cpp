// Writing a database to its file (output_file.h).
#include "host/tools/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "host/common/terminal_text.h"

namespace vextools {
namespace {

// The new file beside the output, removed unless it was renamed over it.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::string& output) {
        std::filesystem::path target(output);
        std::filesystem::path dir = target.parent_path();
        path_ = (dir.empty() ? std::filesystem::path(".") : dir) / ("." + target.filename().string() + ".XXXXXX");
        fd_ = mkostemp(path_.data(), O_CLOEXEC);
        if (fd_ < 0) path_.clear();
    }
    ~TemporaryFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!path_.empty()) unlink(path_.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    bool made() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    // Closes the file; false when what was written did not reach it.
    bool close() {
        int rc = ::close(fd_);
        fd_ = -1;
        return rc == 0;
    }
    // The file is the output's now: it stays.
    void kept() { path_.clear(); }

private:
    std::string path_;
    int fd_ = -1;
};

struct SqliteFree {
    void operator()(unsigned char* bytes) const noexcept { sqlite3_free(bytes); }
};

bool writeAll(int fd, const unsigned char* bytes, sqlite3_int64 size) {
    while (size > 0) {
        ssize_t n = write(fd, bytes, static_cast<std::size_t>(size));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= n;
    }
    return true;
}

}  // namespace

bool writeDatabaseFile(sqlite3* db, const std::string& path, std::string* error) {
    const std::string shownPath = vexhost::terminalSafe(path);
    auto failed = [&](const std::string& what) {
        *error = what + ": " + std::strerror(errno);
        return false;
    };
    TemporaryFile file(path);
    if (!file.made()) return failed("cannot create a new file beside " + shownPath);
    // mkstemp makes the file for its owner alone; the database is as readable as any new file.
    mode_t mask = umask(0);
    umask(mask);
    if (fchmod(file.fd(), 0666 & ~mask) != 0)
        return failed("cannot set the mode of " + vexhost::terminalSafe(file.path()));

    sqlite3_int64 size = 0;
    std::unique_ptr<unsigned char, SqliteFree> bytes(sqlite3_serialize(db, "main", &size, 0));
    if (bytes == nullptr) {
        *error = "cannot write " + shownPath + ": out of memory";
        return false;
    }
    if (!writeAll(file.fd(), bytes.get(), size) || fsync(file.fd()) != 0 || !file.close()) {
        return failed("cannot write " + vexhost::terminalSafe(file.path()));
    }
    if (std::rename(file.path().c_str(), path.c_str()) != 0) return failed("cannot write " + shownPath);
    file.kept();
    return true;
}

}  // namespace vextools
