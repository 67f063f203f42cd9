// Writing a tool's output to a file through a temporary file and a rename.
#include "host/tools/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/common/terminal_text.h"

namespace vextools {

// temporary_ is set from the file's creation in open() until the rename in commit(), so an
// abandoned or failed write is unlinked here and a committed one is not.
OutputFile::~OutputFile() {
    if (stream_ != nullptr) (void)std::fclose(stream_);
    if (!temporary_.empty()) (void)unlink(temporary_.c_str());
}

bool OutputFile::open(const std::string& path, std::string* error) {
    path_ = path;
    std::string pattern = path + ".tmp.XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    // mkstemp writes the name it picks over the X's, so it needs a writable, zero-terminated
    // buffer.
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) {
        *error = "cannot write " + vexhost::terminalSafe(path) + ": " + std::strerror(errno);
        return false;
    }
    // Set before fdopen, so that the destructor removes the file even when fdopen fails.
    temporary_ = name.data();
    // mkstemp makes the file 0600; the output is for others to read, as a file the shell made would be.
    mode_t mask = umask(0);
    // The mask can be read only by setting it, so the old one goes straight back; a mask of 027
    // gives 0640.
    umask(mask);
    (void)fchmod(fd, 0644 & ~mask);
    stream_ = fdopen(fd, "w");
    if (stream_ == nullptr) {
        *error = "cannot write " + vexhost::terminalSafe(path) + ": " + std::strerror(errno);
        (void)close(fd);
        return false;
    }
    return true;
}

bool OutputFile::commit(std::string* error) {
    auto failed = [&](const char* what) {
        *error = std::string(what) + " " + vexhost::terminalSafe(path_) + ": " + std::strerror(errno);
        return false;
    };
    if (stream_ == nullptr) return failed("cannot write");
    // ferror catches a write that failed earlier; fsync has to come before the rename, or the new
    // name could point to content not yet on disk.
    if (std::fflush(stream_) != 0 || std::ferror(stream_) != 0 || fsync(fileno(stream_)) != 0) {
        return failed("cannot write");
    }
    std::FILE* stream = stream_;
    // Cleared first: fclose ends the stream even when it fails, and the destructor must not close
    // it again.
    stream_ = nullptr;
    if (std::fclose(stream) != 0) return failed("cannot write");
    if (std::rename(temporary_.c_str(), path_.c_str()) != 0) return failed("cannot replace");
    temporary_.clear();
    return true;
}

}  // namespace vextools
