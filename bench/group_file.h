// A generated group (group_data.h) written as a group database file, as vexmkdb would write it: the
// schema, then the node list and the member rows, bound row by row into prepared INSERTs inside one
// transaction, so that groups of a million rows are built without a script held in memory.
#ifndef VEX_BENCH_GROUP_FILE_H
#define VEX_BENCH_GROUP_FILE_H

#include <string>

#include "bench/group_data.h"

namespace vexbench {

// Writes the group of `table` at `size` to a new file at `path` (an existing file is replaced), on
// `schema` (data/group_schema.sql).  False and `*error` when any step fails.
bool writeGroupFile(TableKind table, GroupSize size, const std::string& schema, const std::string& path,
                    std::string* error);

}  // namespace vexbench

#endif  // VEX_BENCH_GROUP_FILE_H
