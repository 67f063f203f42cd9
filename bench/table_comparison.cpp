// The five variants of one table at one size (table_comparison.h).
#include "bench/table_comparison.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "bench/heap_counter.h"
#include "frame/group_collection.h"
#include "frame/host_interface.h"
#include "frame/request_handlers.h"
#include "gbpconn/conn_table.h"
#include "gbpool/pool_table.h"
#include "host/dataserver/data_server_testing.h"

namespace vexbench {
namespace {

// Runs one group table through two hosts, SQLite's GROUP BY, a merge of its own and a plain copy,
// and times each run with the steady clock. The constructor makes the group data, opens the
// databases and builds the member rows that merge() and copy() share. hostPass() and pluginPass()
// both go through drivePass(), so the two hosts see the same sequence of handler calls. Which host
// is active is state outside the object, so each pass activates its own before the first handler
// call. check() compares the outputs byte by byte or as sorted text lines.
int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The tables' values with trace records of the benchmark's own, so that the frame's merge can run here
// as it runs in the plug-ins without the plug-ins' own units.
struct PoolMerge : vex::PoolTable {
    // Static members belong to one type, so each merge struct declares its own pair. A lookup
    // through PoolMerge finds these before anything of the same name in vex::PoolTable, while Row
    // and Columns still come from the base.
    static TraceSyncAnchor sync;
    static const TraceUnitRecord unit;
};
struct ConnMerge : vex::ConnTable {
    static TraceSyncAnchor sync;
    static const TraceUnitRecord unit;
};
VEX_TRACE_UNIT(PoolMerge::sync, PoolMerge::unit, "VEXBMRGP", "level220", 0x8000u);
VEX_TRACE_UNIT(ConnMerge::sync, ConnMerge::unit, "VEXBMRGC", "level220", 0x8000u);

// Cuts blanks and NULs from the end only, so a 16-byte field holding GBP1 and 12 blanks becomes
// GBP1. A field of nothing but blanks becomes an empty string.
std::string trimmed(const char* field, std::size_t width) {
    std::string text(field, width);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    return text;
}

// Both methods use the same work area and zero it on entry, so neither may run inside the other
// and nothing carries over from one call to the next. The rows that buildRows() returns are a
// copy, which a later merge() can read while it overwrites the area.
template <typename Table>
class TableMergeRunner : public MergeRunner {
public:
    using Row = typename Table::Row;
    using Work = vex::WorkArea<Row>;

    // No WorkArea constructor runs on the buffer; the memset in each method sets its starting
    // state. work_ takes its address from storage_, so storage_ must stay declared before it.
    TableMergeRunner() : storage_(pageBuffer(sizeof(Work))), work_(reinterpret_cast<Work*>(storage_.get())) {}

    void merge(const std::string& rows, int count, std::string* merged) override {
        Work* work = work_;
        std::memset(work, 0, sizeof(Work));
        // When the table cannot be set up, merged stays as it was passed in. check() passes an
        // empty string, so its comparison with the rows handed over then reports a difference.
        if (vex::RSLTinit(&work->pGroupResult, static_cast<int32_t>(sizeof(vex::GroupEntry<Row>)),
                          vex::kGroupEntriesPerBlock) != 0) {
            return;
        }
        // The merge and the walk below reach the group list through this anchor, which lies inside
        // the table, so it is valid only until releasePassTables().
        work->pGroupAnchor = &work->pGroupResult->Anchor;
        const Row* row = reinterpret_cast<const Row*>(rows.data());
        // Each row is merged from the work area's fetched row, where the plug-in builds it.
        for (int i = 0; i < count; ++i) {
            std::memcpy(&work->fetchedRow, row + i, sizeof(Row));
            vex::summarizeGroupRow<Table>(work, &work->fetchedRow);
        }
        // The walk must come before the release, since the entries live in the table. Only the row
        // part of an entry is appended, which keeps the result comparable with the rows a host
        // receives.
        if (merged != nullptr) {
            for (const vex::GroupEntry<Row>& entry : vex::listElements<vex::GroupEntry<Row>>(work->pGroupAnchor)) {
                merged->append(reinterpret_cast<const char*>(&entry.row), sizeof(Row));
            }
        }
        vex::releasePassTables(work);
    }

    std::string buildRows(const GroupData& group) override {
        std::string rows;
        Work* work = work_;
        std::memset(work, 0, sizeof(Work));
        // copyAll() gets only the address of the head, so the column array has to follow it
        // directly in this struct.
        struct {
            OutputSqlda head;
            OutputSqldaColumn columns[Table::Columns::kCount];
        } sqlda{};
        sqlda.head.columnCount = Table::Columns::kCount;
        // The node list holds the members in the reverse order of the node-status rows.
        for (auto member = group.memberRows.rbegin(); member != group.memberRows.rend(); ++member) {
            for (int r = 0; r < member->rows(); ++r) {
                const char* bytes = member->row(r);
                for (int c = 0; c < Table::Columns::kCount; ++c) {
                    // A delivered row packs its fields end to end, so each column starts where the
                    // widths before it end: widths of 8, 24 and 4 would give offsets 0, 8 and 32.
                    // The data pointers refer into the member's row and are set anew for each row.
                    sqlda.columns[c].dataLength =
                        static_cast<int16_t>(member->columns[static_cast<std::size_t>(c)].width);
                    sqlda.columns[c].data = bytes;
                    bytes += sqlda.columns[c].dataLength;
                }
                Table::Columns::copyAll(&sqlda.head, work->fetchedRow);
                // Runs after the copy because it works on the fetched row in the work area; the
                // appended bytes therefore hold its result.
                vex::rewriteOriginNode<Table>(work);
                rows.append(reinterpret_cast<const char*>(&work->fetchedRow), sizeof(Row));
            }
        }
        return rows;
    }

    int rowSize() const override { return static_cast<int>(sizeof(Row)); }

private:
    PageBuffer storage_;  // the work area, placed as the in-memory host places the plug-in's
    Work* work_;
};

// The slot is looked up again for every call, so this small cost is part of the timing on both
// hosts alike. The slot number is not checked.
RequestHandler handler(const EntryRecord* plugin, int slot) {
    return plugin->descriptor->handlers->slots[slot].request;
}

}  // namespace

std::unique_ptr<MergeRunner> makeMergeRunner(TableKind table) {
    if (table == TableKind::kPool) return std::make_unique<TableMergeRunner<PoolMerge>>();
    return std::make_unique<TableMergeRunner<ConnMerge>>();
}

// On failure setupError_ is set and the constructor returns early, leaving later members empty or
// null, so callers must look at setupError() before any run. The layout is kept by reference and
// the plug-in by pointer; both must outlive this object.
TableComparison::TableComparison(TableKind table, GroupSize size, const std::string& schema, const EntryRecord* plugin,
                                 const vexhost::TableLayout& layout)
    : group_(makeGroup(table, size)), plugin_(plugin), layout_(layout), merger_(makeMergeRunner(table)) {
    vexhost::Status status;
    server_ = vexhost::DataServer::open({.schema = schema, .rows = group_.script}, &status);
    if (server_ == nullptr) {
        setupError_ = status.message();
        return;
    }
    memoryHost_ = std::make_unique<MemoryHost>(group_, layout.table);
    char* message = nullptr;
    if (sqlite3_open(":memory:", &groupByDb_) != SQLITE_OK ||
        sqlite3_exec(groupByDb_, (schema + "\n" + group_.script).c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        // SQLite may fail without giving a message, as when the open itself fails; the
        // connection's own error text is used then. sqlite3_free() accepts null.
        setupError_ = std::string("GROUP BY database: ") + (message != nullptr ? message : sqlite3_errmsg(groupByDb_));
        sqlite3_free(message);
        return;
    }
    builtRows_ = merger_->buildRows(group_);
    // Sized once here, so that copy() times the memcpy alone and no allocation.
    copyTarget_.assign(builtRows_.size(), '\0');
}

TableComparison::~TableComparison() {
    // The body runs before the members are destroyed, so the in-memory host is no longer active
    // when memoryHost_ goes away. sqlite3_close() accepts null, which covers a constructor that
    // stopped early.
    MemoryHost::deactivate();
    sqlite3_close(groupByDb_);
}

// Statuses of a complete pass: start 0, process 0 for every row and then 62, terminate 0.
static std::string passFailure(int32_t start, int32_t last, int32_t terminate) {
    if (start != kStatusDone || last != kStatusNoData || terminate != kStatusDone) {
        return "statuses: start " + std::to_string(start) + ", last process " + std::to_string(last) + ", terminate " +
               std::to_string(terminate);
    }
    return {};
}

// The handler calls of one pass on `ref`: start, process until a status other than 0, terminate.  Fills
// the figures of the process calls after the first and the failure; the caller times the whole.
static void drivePass(const EntryRecord* plugin, const HandleRef& ref, PassFigures* figures) {
    // A failed start does not end the pass: process and terminate are still called, and
    // passFailure() reports the three statuses together.
    int32_t started = handler(plugin, vex::kStartSlot)(ref.keyWord, ref.handle);
    int32_t status = handler(plugin, vex::kProcessSlot)(ref.keyWord, ref.handle);
    const uint64_t allocationsLater = heapAllocations();
    const int64_t later = nowNs();
    // The call that ends the loop is counted too. With 10 rows, the first call hands over one, and
    // the loop makes 10 more: 9 rows and the final 62. If the first call already returns nonzero,
    // laterCalls stays 0.
    while (status == 0) {
        status = handler(plugin, vex::kProcessSlot)(ref.keyWord, ref.handle);
        ++figures->laterCalls;
    }
    figures->laterCallsNs = nowNs() - later;
    figures->laterCallAllocations = heapAllocations() - allocationsLater;
    int32_t terminated = handler(plugin, vex::kTerminateSlot)(ref.keyWord, ref.handle);
    figures->failure = passFailure(started, status, terminated);
}

PassFigures TableComparison::hostPass(bool keepRows) {
    MemoryHost::deactivate();
    server_->activate();
    PassFigures figures;
    const uint64_t allocationsBefore = heapAllocations();
    const int64_t begin = nowNs();
    {
        // The inner block destroys the request before the clock stops and before the live handles
        // are counted, so its cleanup is timed and its handles should be gone by then.
        vexhost::HostRequest request(layout_.table, {});
        if (keepRows) request.setRowSize(layout_.rowSize);
        drivePass(plugin_, request.ref(), &figures);
        figures.rows = static_cast<int64_t>(request.rowCount());
        if (keepRows) {
            for (const std::string& row : request.rowCopies()) figures.rowBytes += row;
        }
    }
    figures.totalNs = nowNs() - begin;
    figures.passAllocations = heapAllocations() - allocationsBefore;
    if (figures.failure.empty() && liveHandles(*server_) != 0) {
        figures.failure = std::to_string(liveHandles(*server_)) + " host handles left";
    }
    return figures;
}

PassFigures TableComparison::pluginPass(bool keepRows) {
    memoryHost_->newRequest(keepRows ? layout_.rowSize : 0);
    memoryHost_->activate();
    PassFigures figures;
    const uint64_t allocationsBefore = heapAllocations();
    const int64_t begin = nowNs();
    drivePass(plugin_, memoryHost_->request(), &figures);
    // The figures are taken before the host is deactivated and its rows are copied out, so neither
    // step adds to the time or the allocations.
    figures.totalNs = nowNs() - begin;
    figures.passAllocations = heapAllocations() - allocationsBefore;
    MemoryHost::deactivate();
    figures.rows = memoryHost_->rowsPut();
    if (figures.failure.empty() && memoryHost_->liveHandles() != 0) {
        figures.failure = std::to_string(memoryHost_->liveHandles()) + " in-memory handles left";
    }
    if (keepRows) figures.rowBytes = memoryHost_->rowCopies();
    return figures;
}

int64_t TableComparison::groupBy(std::vector<std::string>* keysAndTimes) {
    const int64_t begin = nowNs();
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(groupByDb_, group_.groupByStatement(), -1, &stmt, nullptr) != SQLITE_OK) return -1;
    const int columns = sqlite3_column_count(stmt);
    std::size_t bytes = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        std::string line;
        for (int c = 0; c < columns; ++c) {
            // The text is fetched even when no lines are wanted, so that reading each column
            // belongs to the timed work. The byte total feeds the return value: keys without a
            // single byte of output count as a failure, -1.
            const unsigned char* text = sqlite3_column_text(stmt, c);
            const int length = sqlite3_column_bytes(stmt, c);
            bytes += static_cast<std::size_t>(length);
            if (keysAndTimes == nullptr) continue;
            if (c > 0) line += "|";
            line += trimmed(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
        }
        if (keysAndTimes != nullptr) keysAndTimes->push_back(std::move(line));
    }
    sqlite3_finalize(stmt);
    const int64_t elapsed = nowNs() - begin;
    // Sorted after the time is taken, because the group list and the GROUP BY may deliver their
    // rows in different orders.
    if (keysAndTimes != nullptr) std::sort(keysAndTimes->begin(), keysAndTimes->end());
    return bytes == 0 && group_.keyCount > 0 ? -1 : elapsed;
}

std::vector<std::string> TableComparison::keysAndTimes(const std::string& rows) const {
    std::vector<const vexhost::RowColumn*> fields;
    // The fields follow the order of groupByColumns(), which has to match the statement's column
    // order, since check() compares whole lines. A column missing from the layout shows as ? and
    // so makes the comparison fail.
    for (const char* name : group_.groupByColumns()) fields.push_back(vexhost::findColumn(layout_, name));
    std::vector<std::string> out;
    const auto rowSize = static_cast<std::size_t>(layout_.rowSize);
    for (std::size_t at = 0; at + rowSize <= rows.size(); at += rowSize) {
        std::string line;
        for (const vexhost::RowColumn* field : fields) {
            if (!line.empty()) line += "|";
            line += field == nullptr
                        ? "?"
                        : trimmed(rows.data() + at + field->offset, static_cast<std::size_t>(field->width));
        }
        out.push_back(std::move(line));
    }
    std::sort(out.begin(), out.end());
    return out;
}

int64_t TableComparison::merge() {
    const int64_t begin = nowNs();
    merger_->merge(builtRows_, group_.memberRowCount, nullptr);
    return nowNs() - begin;
}

int64_t TableComparison::copy() {
    const int64_t begin = nowNs();
    std::memcpy(copyTarget_.data(), builtRows_.data(), builtRows_.size());
    // The empty asm takes the target's address and declares memory as touched, so the compiler
    // must assume that the copied bytes are read.
    asm volatile("" : : "r"(copyTarget_.data()) : "memory");  // the copy is not optimised away
    return nowNs() - begin;
}

std::string TableComparison::check() {
    PassFigures host = hostPass(true);
    if (!host.failure.empty()) return "SQLite host: " + host.failure;
    PassFigures plugin = pluginPass(true);
    if (!plugin.failure.empty()) return "in-memory host: " + plugin.failure;
    if (host.rows != group_.keyCount || plugin.rows != group_.keyCount) {
        return "rows handed over: SQLite host " + std::to_string(host.rows) + ", in-memory host " +
               std::to_string(plugin.rows) + ", keys " + std::to_string(group_.keyCount);
    }
    // A byte comparison, so the order of the rows must agree as well as their contents.
    if (host.rowBytes != plugin.rowBytes) return "the SQLite host and the in-memory host got different rows";
    std::string merged;
    merger_->merge(builtRows_, group_.memberRowCount, &merged);
    if (merged != plugin.rowBytes) return "the merge alone built other rows than the plug-in handed over";
    std::vector<std::string> expected;
    if (groupBy(&expected) < 0) return std::string("GROUP BY failed: ") + sqlite3_errmsg(groupByDb_);
    if (keysAndTimes(plugin.rowBytes) != expected) {
        return "keys or smallest TIMESTAMPs differ from the GROUP BY's";
    }
    return {};
}

}  // namespace vexbench
