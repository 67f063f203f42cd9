// One table at one group size, run five ways for the side-by-side benchmark:
//   host     the whole pass of the loaded plug-in through the SQLite host (a host request, start,
//            process until 62, terminate);
//   plugin   the same pass of the same plug-in on the in-memory host (memory_host.h);
//   groupby  SQLite's GROUP BY of the same member rows (MIN of TIMESTAMP per key) in an in-memory
//            database: prepare, step through every group row, finalize, as a user's query runs;
//   merge    the frame's merge alone, over the member rows as the plug-in builds them, in the order it
//            fetches them, into a fresh group table;
//   copy     memcpy of those member rows' bytes.
// check() runs each once and compares what they produced before anything is timed.
#ifndef VEX_BENCH_TABLE_COMPARISON_H
#define VEX_BENCH_TABLE_COMPARISON_H

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/group_data.h"
#include "bench/memory_host.h"
#include "frame/entry_records.h"
#include "host/dataserver/data_server.h"
#include "host/dataserver/host_request.h"
#include "host/dataserver/plugin_loader.h"
#include "host/vtab/table_layouts.h"

namespace vexbench {

// What one pass of a plug-in gave and cost.
struct PassFigures {
    int64_t totalNs = 0;       // start to terminate (for the SQLite host: the host request included)
    int64_t laterCallsNs = 0;  // every process call after the first
    int64_t rows = 0;          // rows handed over
    int64_t laterCalls = 0;    // process calls after the first, the one that answered 62 included
    uint64_t passAllocations = 0;
    uint64_t laterCallAllocations = 0;
    std::string failure;   // empty when every status was as a complete pass gives them
    std::string rowBytes;  // the rows handed over, when they were kept
};

// The variants that a plug-in's table type needs to be merged on its own; see table_comparison.cpp.
struct MergeRunner {
    virtual ~MergeRunner() = default;
    // Merges `rows` (`count` rows as the plug-in builds them) into a fresh group table; the group rows
    // in list order go to `merged` when it is not null.
    virtual void merge(const std::string& rows, int count, std::string* merged) = 0;
    // The rows as the plug-in builds them from each member's delivered rows, members in the order the
    // plug-in asks them.
    virtual std::string buildRows(const GroupData& group) = 0;
    virtual int rowSize() const = 0;
};
std::unique_ptr<MergeRunner> makeMergeRunner(TableKind table);

class TableComparison {
public:
    TableComparison(TableKind table, GroupSize size, const std::string& schema, const EntryRecord* plugin,
                    const vexhost::TableLayout& layout);
    ~TableComparison();
    TableComparison(const TableComparison&) = delete;
    TableComparison& operator=(const TableComparison&) = delete;

    // Empty when the database could be built; otherwise why not.
    const std::string& setupError() const { return setupError_; }
    const GroupData& group() const { return group_; }

    // Runs every variant once and compares: the SQLite host and the in-memory host hand over the same
    // rows, the merge alone builds them too, and their keys and smallest TIMESTAMPs are the GROUP BY's.
    // Empty when all agree; otherwise what differs.
    std::string check();

    PassFigures hostPass(bool keepRows);
    PassFigures pluginPass(bool keepRows);
    // Each returns the nanoseconds of one run.
    int64_t groupBy(std::vector<std::string>* keysAndTimes = nullptr);
    int64_t merge();
    int64_t copy();

private:
    // The key fields and TIMESTAMP of each row, blanks trimmed, as "key|key|timestamp", sorted.
    std::vector<std::string> keysAndTimes(const std::string& rows) const;

    GroupData group_;
    const EntryRecord* plugin_;
    const vexhost::TableLayout& layout_;
    std::unique_ptr<vexhost::DataServer> server_;
    std::unique_ptr<MemoryHost> memoryHost_;
    sqlite3* groupByDb_ = nullptr;
    std::unique_ptr<MergeRunner> merger_;
    std::string builtRows_;   // the member rows as the plug-in builds them
    std::string copyTarget_;  // where copy() puts them
    std::string setupError_;
};

}  // namespace vexbench

#endif  // VEX_BENCH_TABLE_COMPARISON_H
