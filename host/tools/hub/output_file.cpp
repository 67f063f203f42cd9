// Writing a tool's output through a new file and a rename (output_file.h).
#include "host/tools/hub/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/common/terminal_text.h"

namespace vextools {
namespace {

struct SqliteFree {
    void operator()(unsigned char* bytes) const noexcept { sqlite3_free(bytes); }
};

}  // namespace

OutputFile::~OutputFile() {
    if (stream_ != nullptr) (void)std::fclose(stream_);
    if (!temporary_.empty()) (void)unlink(temporary_.c_str());
}

bool OutputFile::open(const std::string& path, std::string* error) {
    path_ = path;
    const std::string shown = vexhost::terminalSafe(path);
    // A link that another user made (in a shared directory, to carry the output elsewhere) is not
    // followed: its name is replaced.  The tool's own links and root's (such as /dev/stdout) are.
    struct stat name {};
    const bool link = lstat(path.c_str(), &name) == 0 && S_ISLNK(name.st_mode);
    if (link && name.st_uid != geteuid() && name.st_uid != 0) return openReplacement(nullptr, error);
    struct stat target {};
    if (stat(path.c_str(), &target) != 0) {
        if (errno != ENOENT) {
            *error = "cannot write " + shown + ": " + std::strerror(errno);
            return false;
        }
        return openReplacement(nullptr, error);
    }
    if (S_ISFIFO(target.st_mode) || S_ISCHR(target.st_mode)) return openInPlace(error);
    if (S_ISDIR(target.st_mode)) {
        *error = "cannot write " + shown + ": it is a directory";
        return false;
    }
    if (!S_ISREG(target.st_mode)) {
        *error = "cannot write " + shown + ": neither a file, a FIFO nor a character device";
        return false;
    }
    // Through a link, the file it names is the one replaced.
    if (link) {
        std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
        if (resolved == nullptr) {
            *error = "cannot write " + shown + ": " + std::strerror(errno);
            return false;
        }
        path_ = resolved.get();
    }
    return openReplacement(&target, error);
}

bool OutputFile::openInPlace(std::string* error) {
    auto failed = [&](const std::string& why) {
        *error = "cannot write " + vexhost::terminalSafe(path_) + ": " + why;
        return false;
    };
    int fd = ::open(path_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return failed(std::strerror(errno));
    // What was opened is what was looked at: a regular file put there meanwhile is not written into.
    struct stat opened {};
    if (fstat(fd, &opened) != 0 || !(S_ISFIFO(opened.st_mode) || S_ISCHR(opened.st_mode))) {
        (void)close(fd);
        return failed("it changed while it was opened");
    }
    stream_ = fdopen(fd, "w");
    if (stream_ == nullptr) {
        (void)close(fd);
        return failed(std::strerror(errno));
    }
    inPlace_ = true;
    return true;
}

bool OutputFile::openReplacement(const struct stat* replaced, std::string* error) {
    auto failed = [&](const std::string& what) {
        *error = what + ": " + std::strerror(errno);
        return false;
    };
    std::filesystem::path target(path_);
    std::filesystem::path dir = target.parent_path();
    std::string name =
        ((dir.empty() ? std::filesystem::path(".") : dir) / ("." + target.filename().string() + ".XXXXXX")).string();
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return failed("cannot write " + vexhost::terminalSafe(path_));
    temporary_ = name;
    // mkostemp makes the file for its owner alone: a new output is as readable as any new file, and a
    // replaced one keeps its mode, and its owner and group where the tool may give them (the owner
    // first, as a change of owner clears the set-user-ID bits).
    mode_t mode = 0;
    if (replaced != nullptr) {
        if (fchown(fd, replaced->st_uid, replaced->st_gid) != 0)
            (void)fchown(fd, static_cast<uid_t>(-1), replaced->st_gid);
        mode = replaced->st_mode & 07777;
    } else {
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    if (fchmod(fd, mode) != 0) {
        (void)close(fd);
        return failed("cannot set the mode of " + vexhost::terminalSafe(temporary_));
    }
    stream_ = fdopen(fd, "w");
    if (stream_ == nullptr) {
        (void)close(fd);
        return failed("cannot write " + vexhost::terminalSafe(path_));
    }
    return true;
}

bool OutputFile::commit(std::string* error) {
    auto failed = [&](const char* what) {
        *error = std::string(what) + " " + vexhost::terminalSafe(path_) + ": " + std::strerror(errno);
        return false;
    };
    if (stream_ == nullptr) return failed("cannot write");
    // A FIFO or a device cannot be synced: what it was given is gone once flushed.
    if (std::fflush(stream_) != 0 || std::ferror(stream_) != 0 || (!inPlace_ && fsync(fileno(stream_)) != 0)) {
        return failed("cannot write");
    }
    std::FILE* stream = stream_;
    stream_ = nullptr;
    if (std::fclose(stream) != 0) return failed("cannot write");
    if (inPlace_) return true;
    if (std::rename(temporary_.c_str(), path_.c_str()) != 0) {
        const int why = errno;
        (void)unlink(temporary_.c_str());
        temporary_.clear();
        errno = why;
        return failed("cannot replace");
    }
    temporary_.clear();
    return true;
}

namespace {

// Copies the database file at `from`, whose connection is in no transaction, into `to` a block at a
// time.
bool copyDatabaseFile(const char* from, std::FILE* to, const std::string& path, std::string* error) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(from, "rbe"), &std::fclose);
    if (in == nullptr) {
        *error =
            "cannot write " + vexhost::terminalSafe(path) + ": cannot read the database built: " + std::strerror(errno);
        return false;
    }
    std::vector<char> block(std::size_t{1} << 20);
    std::size_t got = 0;
    while ((got = std::fread(block.data(), 1, block.size(), in.get())) > 0) {
        if (std::fwrite(block.data(), 1, got, to) != got) {
            *error = "cannot write " + vexhost::terminalSafe(path) + ": " + std::strerror(errno);
            return false;
        }
    }
    if (std::ferror(in.get()) != 0) {
        *error =
            "cannot write " + vexhost::terminalSafe(path) + ": cannot read the database built: " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

bool writeDatabaseFile(sqlite3* db, const std::string& path, std::string* error) {
    OutputFile file;
    if (!file.open(path, error)) return false;
    // A database on disk is copied as it is; one in memory is serialized.
    const char* built = sqlite3_db_filename(db, "main");
    if (built != nullptr && *built != '\0') {
        return copyDatabaseFile(built, file.stream(), path, error) && file.commit(error);
    }
    sqlite3_int64 size = 0;
    std::unique_ptr<unsigned char, SqliteFree> bytes(sqlite3_serialize(db, "main", &size, 0));
    if (bytes == nullptr) {
        *error = "cannot write " + vexhost::terminalSafe(path) + ": out of memory";
        return false;
    }
    const auto length = static_cast<std::size_t>(size);
    if (std::fwrite(bytes.get(), 1, length, file.stream()) != length) {
        *error = "cannot write " + vexhost::terminalSafe(path) + ": " + std::strerror(errno);
        return false;
    }
    return file.commit(error);
}

}  // namespace vextools
