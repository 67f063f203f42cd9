// Generated groups for the side-by-side benchmark: the member rows of one table at one size, as a SQL
// script for the SQLite host and the GROUP BY database, and as the bytes a host delivers for each of
// the member statements' result columns.
//
// A group of M members and S structures: every member is online and answers AT clauses.  For the pool
// table each member reports the S cache structures (M x S rows, S keys); for the connection table each
// member reports the connection of every member to every structure (M x M x S rows, M x S keys).
// Sample times differ from member to member, so that the smallest TIMESTAMP of a key is not always
// the first member's.
#ifndef VEX_BENCH_GROUP_DATA_H
#define VEX_BENCH_GROUP_DATA_H

#include <string>
#include <vector>

namespace vexbench {

enum class TableKind { kPool, kConn };

struct GroupSize {
    int members;
    int structures;
};

// One result column: the bytes a host delivers for it (CHAR(n): n bytes blank-padded; INTEGER: 4 bytes
// little-endian).
struct DeliveredColumn {
    const char* name;
    int width;
    bool integer;
};

// The rows of one statement's result, column values back to back at fixed widths.
struct DeliveredRows {
    std::vector<DeliveredColumn> columns;
    int stride = 0;     // bytes of one row: the sum of the column widths
    std::string bytes;  // rows x stride
    int rows() const { return stride == 0 ? 0 : static_cast<int>(bytes.size()) / stride; }
    const char* row(int index) const { return bytes.data() + static_cast<std::size_t>(index) * stride; }
};

struct GroupData {
    TableKind table;
    GroupSize size;
    std::vector<std::string> thrunodes;     // per member: the node its statement is sent to (AT)
    DeliveredRows nodeStatus;               // the node-status statement's rows: THRUNODE, ORIGINNODE
    std::vector<DeliveredRows> memberRows;  // per member: its statement's rows
    std::string script;                     // the INSERTs, in one transaction, for data/group_schema.sql
    int memberRowCount = 0;                 // rows of every member together
    int keyCount = 0;                       // distinct merge keys

    // The SQLite GROUP BY that computes the keys and their smallest TIMESTAMP from the member rows.
    const char* groupByStatement() const;
    // The row columns the GROUP BY gives, in its order: the key columns, then TIMESTAMP.
    std::vector<const char*> groupByColumns() const;
};

GroupData makeGroup(TableKind table, GroupSize size);

// Where generateGroup hands the group: each member's node, then that member's rows, before the next
// member.  `values` are the member table's columns (memberColumns) as text, integers in decimal.
class GroupRowSink {
public:
    virtual ~GroupRowSink() = default;
    virtual void member(int member, const std::string& thrunode, const std::string& origin) = 0;
    virtual void row(int member, const std::string& atNode, const std::vector<std::string>& values) = 0;
};

// The group of makeGroup, a row at a time: for groups too large to hold as a script.
void generateGroup(TableKind table, GroupSize size, GroupRowSink& sink);
// The SQLite table of the member rows ("VEX_LGB_POOL", "VEX_LGBP_CONN") and its columns after AT_NODE.
const char* memberTableName(TableKind table);
std::vector<DeliveredColumn> memberColumns(TableKind table);

}  // namespace vexbench

#endif  // VEX_BENCH_GROUP_DATA_H
