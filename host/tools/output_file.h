// A database written to its file so that nobody sees it half-made and nobody can redirect it.
//
// The bytes go to a new file beside the output, of a name of its own (mkstemp: created exclusively,
// so that a link planted under that name is not followed but refused), through the descriptor that
// created it; the file is renamed over the output only when it is whole and on disk.  On any failure
// the new file is removed, and the output stays as it was.  Two writers of one output each write their
// own file: one of them replaces the output whole, then the other.
#ifndef VEX_HOST_TOOLS_OUTPUT_FILE_H
#define VEX_HOST_TOOLS_OUTPUT_FILE_H

#include <sqlite3.h>

#include <string>

namespace vextools {

// Writes the main database of `db` to `path` as described above.  False and `*error` (one line).
bool writeDatabaseFile(sqlite3* db, const std::string& path, std::string* error);

}  // namespace vextools

#endif  // VEX_HOST_TOOLS_OUTPUT_FILE_H
