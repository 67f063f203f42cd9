// A tool's output written to its file so that nobody sees it half-made and nobody can redirect it.
//
// The bytes go to a new file beside the output, of a name of its own (mkostemp: created exclusively,
// so that a link planted under that name is not followed but refused), through the descriptor that
// created it; the file is renamed over the output only when it is whole and on disk.  On any failure
// the new file is removed and the output stays as it was, so that a reader (a textfile collector, a
// cron job's consumer, the data server opening a group database) sees the old content or the new,
// never a part.  Two writers of one output each write their own file: one of them replaces the output
// whole, then the other.
#ifndef VEX_HOST_TOOLS_OUTPUT_FILE_H
#define VEX_HOST_TOOLS_OUTPUT_FILE_H

#include <sqlite3.h>

#include <cstdio>
#include <string>

namespace vextools {

class OutputFile {
public:
    OutputFile() = default;
    // Removes the new file unless commit() succeeded.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates the new file beside `path` (".NAME.XXXXXX", as readable as a file the shell makes);
    // false and `*error` (one line) when it cannot.
    bool open(const std::string& path, std::string* error);
    std::FILE* stream() const { return stream_; }
    // Flushes, syncs, closes and renames the new file over the output; false and `*error` when any of
    // that fails (the new file is then removed and the output left as it was).
    bool commit(std::string* error);

private:
    std::string path_;
    std::string temporary_;
    std::FILE* stream_ = nullptr;
};

// Writes the main database of `db` to `path` through an OutputFile.  False and `*error` (one line).
bool writeDatabaseFile(sqlite3* db, const std::string& path, std::string* error);

}  // namespace vextools

#endif  // VEX_HOST_TOOLS_OUTPUT_FILE_H
