// Writing a tool's output through a new file and a rename (output_file.h).
#include "host/tools/hub/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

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
    auto failed = [&](const std::string& what) {
        *error = what + ": " + std::strerror(errno);
        return false;
    };
    std::filesystem::path target(path);
    std::filesystem::path dir = target.parent_path();
    std::string name =
        ((dir.empty() ? std::filesystem::path(".") : dir) / ("." + target.filename().string() + ".XXXXXX")).string();
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return failed("cannot write " + vexhost::terminalSafe(path));
    temporary_ = name;
    // mkostemp makes the file for its owner alone; the output is as readable as any new file.
    mode_t mask = umask(0);
    umask(mask);
    if (fchmod(fd, 0666 & ~mask) != 0) {
        (void)close(fd);
        return failed("cannot set the mode of " + vexhost::terminalSafe(temporary_));
    }
    stream_ = fdopen(fd, "w");
    if (stream_ == nullptr) {
        (void)close(fd);
        return failed("cannot write " + vexhost::terminalSafe(path));
    }
    return true;
}

bool OutputFile::commit(std::string* error) {
    auto failed = [&](const char* what) {
        *error = std::string(what) + " " + vexhost::terminalSafe(path_) + ": " + std::strerror(errno);
        return false;
    };
    if (stream_ == nullptr) return failed("cannot write");
    if (std::fflush(stream_) != 0 || std::ferror(stream_) != 0 || fsync(fileno(stream_)) != 0) {
        return failed("cannot write");
    }
    std::FILE* stream = stream_;
    stream_ = nullptr;
    if (std::fclose(stream) != 0) return failed("cannot write");
    if (std::rename(temporary_.c_str(), path_.c_str()) != 0) return failed("cannot replace");
    temporary_.clear();
    return true;
}

bool writeDatabaseFile(sqlite3* db, const std::string& path, std::string* error) {
    OutputFile file;
    if (!file.open(path, error)) return false;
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
