// A tool's output written to its file so that nobody sees it half-made and nobody can redirect it.
//
// An output that is a regular file, or that does not exist yet, is written whole or not at all: the
// bytes go to a new file beside it, of a name of its own (mkostemp: created exclusively, so that a link
// planted under that name is not followed but refused), through the descriptor that created it; the
// new file takes the mode and, where the tool may set them, the owner and group of the file it
// replaces, and is renamed over the output only when it is whole and on disk.  On any failure the new
// file is removed and the output stays as it was, so that a reader (a textfile collector, a cron job's
// consumer, the data server opening a group database) sees the old content or the new, never a part.
// Two writers of one output each write their own file: one of them replaces the output whole, then the
// other.  A symbolic link of the tool's own user or of root is followed: the file it names is replaced,
// and the link stays; another user's link is not followed but replaced, so that a link planted under
// the output's name in a shared directory does not carry the output to the file it names.
//
// A FIFO or a character device (a terminal, /dev/null, /dev/stdout on a pipe) is not a file that can be
// replaced: it is opened and written into as it is.  Anything else (a directory, a socket, a block
// device) is refused when the output is opened.
#ifndef VEX_HOST_TOOLS_OUTPUT_FILE_H
#define VEX_HOST_TOOLS_OUTPUT_FILE_H

#include <sqlite3.h>
#include <sys/stat.h>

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

    // Creates the new file beside `path` (".NAME.XXXXXX", with the mode of the file it replaces, or as
    // readable as a file the shell makes), or opens the FIFO or device `path` names; false and `*error`
    // (one line) when it cannot.
    bool open(const std::string& path, std::string* error);
    std::FILE* stream() const { return stream_; }
    // Flushes, syncs, closes and renames the new file over the output (a FIFO or device: flushes and
    // closes it); false and `*error` when any of that fails (the new file is then removed and the
    // output left as it was).
    bool commit(std::string* error);
    // Whether the output is written into as it is (a FIFO or a character device), not replaced.
    bool inPlace() const { return inPlace_; }

private:
    bool openInPlace(std::string* error);
    bool openReplacement(const struct stat* replaced, std::string* error);

    std::string path_;       // the output, its links followed
    std::string temporary_;  // the new file, until it is renamed or removed
    std::FILE* stream_ = nullptr;
    bool inPlace_ = false;
};

// Writes the main database of `db` to `path` through an OutputFile: the file of a database on disk
// copied, one in memory serialized.  False and `*error` (one line).
bool writeDatabaseFile(sqlite3* db, const std::string& path, std::string* error);

}  // namespace vextools

#endif  // VEX_HOST_TOOLS_OUTPUT_FILE_H
