// --output FILE: what a tool writes goes to a temporary file beside FILE, which replaces FILE by a
// rename once everything is written and on disk, so that a reader (a textfile collector, a cron
// job's consumer) sees the old content or the new, never a part.
#ifndef VEX_HOST_TOOLS_OUTPUT_FILE_H
#define VEX_HOST_TOOLS_OUTPUT_FILE_H

#include <cstdio>
#include <string>

namespace vextools {

class OutputFile {
public:
    OutputFile() = default;
    // Removes the temporary file unless commit() succeeded.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates the temporary file "FILE.tmp.XXXXXX" (mode 0644 less the umask); false and `*error`
    // when it cannot.
    bool open(const std::string& path, std::string* error);
    std::FILE* stream() const { return stream_; }
    // Flushes, syncs, closes and renames the temporary file to FILE; false and `*error` when any of
    // that fails (the temporary file is then removed and FILE left as it was).
    bool commit(std::string* error);

private:
    std::string path_;
    std::string temporary_;
    std::FILE* stream_ = nullptr;
};

}  // namespace vextools

#endif  // VEX_HOST_TOOLS_OUTPUT_FILE_H
