// The emulated data server host: the SQL service on an embedded SQLite group database, the request
// side of the handle interface, and the loading of table plug-ins.
//
// One DataServer is the server "SRVR01" while it is active (activate()): the path entries
// hostbase_ord6 / hostreq_ord1 create SQL paths on it.  Every handle it gives out has its own key and
// is released by drop; liveHandles() reports what is still held.
//
// Statements are the data server's SQL, executed for real on the group database:
//   - `AT('node')` after the table name runs the statement on that node's data; a node that does not
//     exist is an error status from create access plan.  Hub tables (W9SRV.INODESTS) are reached
//     without AT, member tables (VEX.LGB_POOL, VEX.LGBP_CONN) only with it.
//   - in LIKE patterns `*` matches any rest; a trailing `;` ends the statement (nothing may follow it);
//   - CHAR columns compare as fixed-width values: trailing blanks do not count;
//   - only read-only statements are accepted; one that does not parse is an error status.
// Rows reach the plug-ins through an OutputSqlda: CHAR(n) columns blank-padded to n bytes, INTEGER
// columns as 4-byte little-endian integers; `data` is valid until the next fetch.  A fetch that fails
// (SQLite's error, or a statement stopped for running too long in one fetch, see GroupDatabase::step)
// answers 8 and ends the output: later fetches answer 8 again and never start the statement anew.
//
// No operation lets an exception out to the plug-in: one that runs out of storage answers 24, one
// that meets any other exception answers 4.
//
// Fault injection: every operation can be made to fail at its n-th call, hand out or present a
// mismatched key, deliver another column count or column length, or end a fetch after k rows.
#ifndef VEX_HOST_DATASERVER_DATA_SERVER_H
#define VEX_HOST_DATASERVER_DATA_SERVER_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "frame/entry_records.h"
#include "frame/host_interface.h"

namespace vexhost {

// Statuses the host gives besides 0 and 2 (key mismatch).
enum HostStatus : int32_t {
    kHostOk = 0,
    kHostBadArgument = 4,      // a null or malformed argument
    kHostSqlError = 8,         // the statement does not parse, names an unknown table or column, or writes
    kHostUnknownNode = 12,     // AT names a node that does not exist
    kHostUnknownServer = 16,   // hostreq_ord1 for a server that is not active
    kHostWrongState = 20,      // an operation out of order (fetch before open, open twice, ...)
    kHostNoStorage = 24,       // view storage refused (none to be had, or more than kMaxViewStorage asked
                               // for); also any operation that ran out of storage
    kHostNoMoreRows = 100,     // fetch after the last row
};

// The most bytes one get view storage gives.  A plug-in's work area is a few kilobytes; a larger
// request is a wrong size, refused rather than served from the host's memory.
inline constexpr int32_t kMaxViewStorage = 1 << 20;

// Every operation of the host, for fault injection and for the call log.
enum class Op {
    kCreatePath,       // hostreq_ord1
    kCreatePlan,       // path, SQL slot 7
    kCreateRequest,    // path, SQL slot 6
    kGetInputSqlda,    // request, SQL slot 8
    kOpenRequest,      // request, SQL slot 6
    kGetOutputSqlda,   // output, SQL slot 9
    kFetch,            // output, SQL slot 7
    kCloseRequest,     // request, SQL slot 7
    kDropRequest,      // request, SQL slot 1
    kDropPlan,         // plan, SQL slot 1
    kDropPath,         // path, SQL slot 1
    kGetParmList,      // host request, service slot 3, code 23
    kGetIndexFilter,   // host request, service slot 3, code 28
    kPutWorkArea,      // host request, service slot 4, code 3
    kPutRow,           // host request, service slot 4, code 2
    kGetViewStorage,   // view storage, service slot 5
};
const char* opName(Op op);

class DataServer {
public:
    // Opens a group database file read-only.  Null and `error` filled when it cannot.
    static std::unique_ptr<DataServer> openFile(const std::string& path, std::string* error);
    // Builds an in-memory group database from a SQL script (the schema of data/group_schema.sql and
    // INSERTs).  Null and `error` filled when the script fails.
    static std::unique_ptr<DataServer> openScript(const std::string& script, std::string* error);
    ~DataServer();

    DataServer(const DataServer&) = delete;
    DataServer& operator=(const DataServer&) = delete;

    // Makes this server the one that hostreq_ord1 reaches as "SRVR01" (the last one activated; the
    // destructor deactivates it).
    void activate();

    // Fault injection.  `nth` counts the calls of `op` from 1, from the moment the rule is added.
    // failCall: the nth call (and, persistent, every later one) returns `status` without acting.
    void failCall(Op op, int nth, int32_t status, bool persistent = false);
    // mismatchKey: the handle that the nth call of `op` fills (path, plan, request, output, view
    // storage) is handed out with a key word that differs from its key; for an operation that fills no
    // handle, the nth call is presented with a wrong key and answers 2 itself.
    void mismatchKey(Op op, int nth);
    // The output handles that the nth create request fills (counted from now) are handed out with a
    // key word that differs from their key; the request handle keeps a good one.
    void mismatchOutputKey(int nth);
    // The next three apply to the output of every statement that begins with `statementPrefix`
    // (every statement when it is empty), so a test can change the member statements' answers and
    // leave the node-status statement alone.
    // overrideColumnCount: the output SQLDA reports `count` columns and holds that many entries; entries
    // beyond the statement's own columns are empty (length 0, null data).
    void overrideColumnCount(int count, const std::string& statementPrefix = "");
    // Column `column` of every fetched row is delivered with `length`: a longer length points at a host
    // buffer of that size (the value, then '#' bytes), a shorter or negative one at the value itself.
    void overrideColumnLength(int column, int length, const std::string& statementPrefix = "");
    // Column `column` of every fetched row is delivered with a null data pointer.
    void nullColumnData(int column, const std::string& statementPrefix = "");
    // The fetch after `rows` rows of every request returns `status`.
    void failFetchAfter(int rows, int32_t status);
    void clearFaults();

    // Every SQL text that create access plan received, in order, as received.
    std::vector<std::string> statements() const;
    // Every SQL operation called (path to drop), in order.
    std::vector<Op> calls() const;
    void clearLog();
    // Path, plan, request and output handles not yet dropped.
    int liveHandles() const;
    // Why the last statement was refused or failed (translation, unknown node, SQLite's message).
    std::string lastError() const;

    struct Impl;
    Impl& impl() { return *impl_; }

private:
    explicit DataServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// One filter of a query, as the host passes it with code 28.
struct QueryFilter {
    int16_t op = 1;          // 1: equality
    std::string column;      // up to 10 characters; blank-padded by the host
    std::string value;       // the value's bytes
    int16_t lengthOverride = -1;  // >= 0 or kNegativeLength: the length word the host presents instead
    bool padColumn = true;        // false: the column name exactly as given, terminated, not blank-padded
    bool nullValue = false;       // true: the value pointer is null
};
inline constexpr int16_t kNegativeLength = -2;  // with lengthOverride: present a negative length (-5)

// One request of the host on a table: its parameter list, view storage, filters and the rows put.
class HostRequest {
public:
    HostRequest(std::string tableName, std::vector<QueryFilter> filters);
    ~HostRequest();
    HostRequest(const HostRequest&) = delete;
    HostRequest& operator=(const HostRequest&) = delete;

    // The request's HandleRef, as the handlers receive it.
    HandleRef ref() const;

    // Fault injection on the request's own operations (parameter list, filters, puts, view storage),
    // counted like DataServer's.
    void failCall(Op op, int nth, int32_t status, bool persistent = false);
    void mismatchKey(Op op, int nth);
    // Get with code 23 leaves the pointer null.
    void withoutParmList(bool missing = true);
    // The parameter list presents a null pWorkA whatever was put.
    void withNullWorkArea(bool nullWorkArea = true);

    // What the plug-in did through the request.
    void* workArea() const;                      // the address put with code 3, or null
    int32_t workAreaSize() const;                // the size asked for, or 0
    int viewStorageCalls() const;
    // The size of the rows the plug-in puts: from now on each row put with code 2 is copied, this many
    // bytes, at the time it is put (0, the start: rows are not copied).
    void setRowSize(int32_t bytes);
    std::vector<const void*> rowAddresses() const;  // every address put with code 2
    std::size_t rowCount() const;                   // how many rows were put
    // The bytes of the rows put, from the `first` one (counted from 0) on, as copied when each was put:
    // empty for a null row and for a row put while no row size was set.
    std::vector<std::string> rowCopies(std::size_t first = 0) const;
    std::vector<Op> calls() const;               // every service operation, in order

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// A table plug-in loaded with dlopen and registered through its cnt1entd.
class Plugin {
public:
    // Loads `path`, calls cnt1entd and looks the EntryRecord up by `name` (e.g. "VEXGBPPL") through
    // the registration library.  Null and `error` filled when any step fails.
    static std::unique_ptr<Plugin> load(const std::string& path, const std::string& name, std::string* error);
    // Releases the library.  The last Plugin of a library unloads it, after the trace library has
    // forgotten its units (rastrc_forget_units) and the registry its records (plugreg_forget_module);
    // while another Plugin holds the same library, both stay.
    ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    int32_t registrationResult() const;  // what cnt1entd returned
    EntryRecord* entry() const;
    void* symbol(const char* name) const;  // dlsym on the library

    int32_t start(const HostRequest& request) const;
    int32_t process(const HostRequest& request) const;
    int32_t terminate(const HostRequest& request) const;
    void version(const char** version, const char** date, const char** time) const;

private:
    Plugin() = default;
    void* library_ = nullptr;
    EntryRecord* entry_ = nullptr;
    int32_t registration_ = 0;
};

// The result of one whole request: start, process until 62 (or another status), terminate.
struct QueryResult {
    int32_t startStatus = 0;
    std::vector<int32_t> processStatuses;
    int32_t terminateStatus = 0;
    std::vector<std::string> rows;  // the bytes of every row put, copied at the time it was put
};
// Runs a request; stops processing at the first status other than 0, or after `maxCalls` calls.  Sets
// the request's row size to `rowSize`; the rows are those put by the process calls.
QueryResult runQuery(const Plugin& plugin, HostRequest& request, int rowSize, int maxCalls = 100000);

}  // namespace vexhost

#endif  // VEX_HOST_DATASERVER_DATA_SERVER_H
