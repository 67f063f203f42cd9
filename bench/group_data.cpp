// Generation of the benchmark's groups (group_data.h).
#include "bench/group_data.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "host/common/ascii_text.h"
#include "host/vtab/table_layouts.h"

namespace vexbench {
namespace {

// The result columns of a member statement, in the order of its select list: the table's row layout.
std::vector<DeliveredColumn> deliveredColumns(const vexhost::TableLayout& layout) {
    std::vector<DeliveredColumn> columns;
    for (const vexhost::RowColumn& column : layout.columns)
        columns.push_back({column.name, column.width, column.kind == vexhost::RowColumn::Kind::kInt32});
    return columns;
}
// The two widths must stay in step with the 32 and 64 that makeGroup pads its node rows to.
// Together they give a stride of 64.
const std::vector<DeliveredColumn> kNodeStatusColumns = {{"THRUNODE", 32, false}, {"ORIGINNODE", 32, false}};

// The stride is fixed here, before any bytes arrive, because rows() finds the row count by
// dividing the byte count by it. With no bytes yet, rows() gives 0.
DeliveredRows emptyRows(const std::vector<DeliveredColumn>& columns) {
    DeliveredRows rows;
    rows.columns = columns;
    for (const DeliveredColumn& column : columns) rows.stride += column.width;
    return rows;
}

// Appends one row, given as the values' text (integers in decimal), to the delivered rows and, as an
// INSERT into `sqlTable` with `atNode` in the hidden first column, to the script.
void addRow(GroupData* group, DeliveredRows* rows, const char* sqlTable, const std::string& atNode,
            const std::vector<std::string>& values) {
    // The column names come from `rows->columns`, so the script and the delivered bytes follow the
    // same list. `values` must have exactly one entry per column, in that order: a missing one
    // would leave the row shorter than the stride and shift every row after it.
    std::string& script = group->script;
    script += "INSERT INTO ";
    script += sqlTable;
    script += " (AT_NODE";
    for (const DeliveredColumn& column : rows->columns) {
        script += ", ";
        script += column.name;
    }
    script += ") VALUES (";
    script += vexhost::quoteLiteral(atNode);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const DeliveredColumn& column = rows->columns[i];
        script += ", ";
        if (column.integer) {
            script += values[i];
            // The low byte goes first. The value 1010 is 0x3F2 and is appended as F2 03 00 00. A
            // negative number would wrap to its two's complement form in the cast.
            auto word = static_cast<uint32_t>(std::strtol(values[i].c_str(), nullptr, 10));
            for (int b = 0; b < 4; ++b) rows->bytes += static_cast<char>((word >> (8 * b)) & 0xFFu);
        } else {
            script += vexhost::quoteLiteral(values[i]);
            // Cutting first and padding after gives exactly `width` bytes for text of any length,
            // which keeps the rows at a fixed stride. "ACTIVE" in a column of width 8 gets two
            // blanks. The script above takes the text uncut and unpadded.
            std::string padded = values[i].substr(0, static_cast<std::size_t>(column.width));
            padded.resize(static_cast<std::size_t>(column.width), ' ');
            rows->bytes += padded;
        }
    }
    script += ");\n";
}

// A sample time in the CYYMMDDHHMMSSmmm form, its last six digits taken from `seed`.
std::string sampleTime(int seed) {
    // Any seed from 0 up gives a number from 100000 to 999999, so there are always six digits and
    // the whole time has sixteen. Seed 7919 gives 1261222145107919. With equal lengths, comparing
    // times as text or as numbers gives the same order.
    std::string digits = std::to_string(100000 + seed % 900000);
    return "1261222145" + digits;
}

// Member 3 gives "RQLA3:SYS3:RQL". The number makes the name unique in the group, and
// generateConnRows builds its system and subsystem values from the same "SYS" and "RQLA" parts.
std::string thrunodeOf(int member) {
    return "RQLA" + std::to_string(member) + ":SYS" + std::to_string(member) + ":RQL";
}
std::string originOf(int member) {
    return "MZRQL:RQLA" + std::to_string(member) + ":SYS" + std::to_string(member);
}

// Hands `sink` the member rows of one member, in the order the group holds them.
void generatePoolRows(GroupSize size, int member, GroupRowSink& sink) {
    const std::string node = thrunodeOf(member);
    const std::string origin = originOf(member);
    std::vector<std::string> values;
    for (int s = 0; s < size.structures; ++s) {
        std::string counts[9];
        // Member 2, structure 5, position 3 gives 2053. Since `c` stays below 10, no two counts of
        // one member are equal.
        for (int c = 0; c < 9; ++c) counts[c] = std::to_string(member * 1000 + s * 10 + c);
        // The values are matched to the columns by position only, so this order must be that of
        // poolTableLayout. The modulus in the sample time lets a later member have the earlier
        // time: for structure 8, member 0 has seed 837832, while member 8 reaches 901184 and wraps
        // to 1185.
        values = {origin,
                  counts[0],
                  counts[1],
                  counts[2],
                  counts[3],
                  counts[4],
                  counts[5],
                  counts[6],
                  counts[7],
                  counts[8],
                  "SY" + std::to_string(member % 100),
                  "DSNA_GBP" + std::to_string(s),
                  "DSNA",
                  sampleTime((member * 7919 + s * 104729) % 899999),
                  "ACTIVE",
                  "CACHE",
                  "DSNA"};
        sink.row(member, node, values);
    }
}

void generateConnRows(GroupSize size, int member, GroupRowSink& sink) {
    const std::string node = thrunodeOf(member);
    const std::string origin = originOf(member);
    std::vector<std::string> values;
    // The outer member is the one reporting and `connector` is the one reported on. Every member
    // therefore repeats the same connections, and only the origin, the sample time and the node
    // differ between the copies, which is what gives the GROUP BY something to merge.
    for (int connector = 0; connector < size.members; ++connector) {
        std::string system = "SYS" + std::to_string(connector);
        for (int s = 0; s < size.structures; ++s) {
            values = {origin,
                      sampleTime((member * 7919 + connector * 613 + s * 104729) % 899999),
                      system,
                      "ACTIVE",
                      "DSNA_GBP" + std::to_string(s),
                      "DSNA",
                      "RQLA" + std::to_string(connector),
                      "CF01",
                      "RQ" + std::to_string(connector) + "DBM1",
                      "R" + std::to_string(connector),
                      "DSNA"};
            sink.row(member, node, values);
        }
    }
}

// The sink of makeGroup: the script and the delivered bytes.
class ScriptSink : public GroupRowSink {
public:
    explicit ScriptSink(GroupData* group) : group_(group) {}
    void member(int /*member*/, const std::string& thrunode, const std::string& origin) override {
        // The new entry's index is the member number only because generateGroup announces members
        // from 0 upwards without gaps. row() indexes the vector with that number, so member() has
        // to come first.
        group_->memberRows.push_back(emptyRows(memberColumns(group_->table)));
        // The names go between the quotes as they are, since thrunodeOf and originOf build them
        // from letters, digits and colons alone.
        group_->script += "INSERT INTO MEMBER_NODE (NODE) VALUES ('" + thrunode + "');\n";
        group_->script += "INSERT INTO W9SRV_INODESTS (THRUNODE, ORIGINNODE, NODETYPE, W9ONLINE) VALUES ('" + thrunode +
                          "', '" + origin + "', 'V', 'Y');\n";
    }
    void row(int member, const std::string& atNode, const std::vector<std::string>& values) override {
        addRow(group_, &group_->memberRows[static_cast<std::size_t>(member)], memberTableName(group_->table), atNode,
               values);
    }

private:
    // Not owned; the group must stay in place for as long as the sink is in use.
    GroupData* group_;
};

}  // namespace

const char* memberTableName(TableKind table) {
    return table == TableKind::kPool ? "VEX_LGB_POOL" : "VEX_LGBP_CONN";
}

std::vector<DeliveredColumn> memberColumns(TableKind table) {
    return deliveredColumns(table == TableKind::kPool ? vexhost::poolTableLayout() : vexhost::connectionTableLayout());
}

// Nothing here is random: the same table and size give the same rows in the same order to any
// sink, so a script and a database file of one group agree.
void generateGroup(TableKind table, GroupSize size, GroupRowSink& sink) {
    for (int m = 0; m < size.members; ++m) {
        sink.member(m, thrunodeOf(m), originOf(m));
        if (table == TableKind::kPool) {
            generatePoolRows(size, m, sink);
        } else {
            generateConnRows(size, m, sink);
        }
    }
}

const char* GroupData::groupByStatement() const {
    return table == TableKind::kPool
               ? "SELECT DSGROUP, STRUCTN, MIN(TIMESTAMP) FROM VEX_LGB_POOL GROUP BY DSGROUP, STRUCTN"
               : "SELECT DSGROUPN, STRUCTN, SYSID, MIN(TIMESTAMP) FROM VEX_LGBP_CONN GROUP BY DSGROUPN, STRUCTN, "
                 "SYSID";
}

// These names stand for the select list of groupByStatement by position, with TIMESTAMP for its
// MIN(TIMESTAMP). A change to one needs the same change in the other.
std::vector<const char*> GroupData::groupByColumns() const {
    if (table == TableKind::kPool) return {"DSGROUP", "STRUCTN", "TIMESTAMP"};
    return {"DSGROUPN", "STRUCTN", "SYSID", "TIMESTAMP"};
}

GroupData makeGroup(TableKind table, GroupSize size) {
    // The initializers are positional and follow the field order of GroupData. The script opens
    // its transaction here and is closed by the COMMIT below, after the sink has added every
    // INSERT.
    GroupData group{table, size, {}, emptyRows(kNodeStatusColumns), {}, "BEGIN;\n", 0, 0};
    ScriptSink sink(&group);
    generateGroup(table, size, sink);
    for (int m = 0; m < size.members; ++m) {
        group.thrunodes.push_back(thrunodeOf(m));
        // Each name is blank-padded to 32 bytes, so the origin always starts at byte 32 and the
        // row ends at 64. "RQLA0:SYS0:RQL" is 14 characters and gets 18 blanks.
        std::string nodeRow = thrunodeOf(m);
        nodeRow.resize(32, ' ');
        nodeRow += originOf(m);
        nodeRow.resize(64, ' ');
        group.nodeStatus.bytes += nodeRow;
        group.memberRowCount += group.memberRows[static_cast<std::size_t>(m)].rows();
    }
    group.script += "COMMIT;\n";
    // The pool key has no member in it, so all members report the same keys; a connection key
    // includes the connected system. For 3x6 that is 6 keys from 18 pool rows, or 18 keys from 54
    // connection rows.
    group.keyCount = table == TableKind::kPool ? size.structures : size.members * size.structures;
    return group;
}

}  // namespace vexbench
