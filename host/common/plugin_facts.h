// What the host knows of the two table plug-ins, in one place.
//
// What the plug-ins' own headers say is taken from them at compile time: the table names (each
// plug-in's kPluginName) and the library names made from them, the column tables (kPoolColumns,
// kConnColumns) and the node-list statement (kNodeStatusStatement), whose rule for an online member
// node the host applies wherever it lists members (node_rule.h, included here, and alone by a unit
// that lists nodes and needs nothing of the tables).  What only the host says is declared here, keyed
// by column: what a column holds (vexquery --describe); the metrics made of the columns are the
// collectors file's (data/monitoring/vex_collectors.yml).  Every column of
// a plug-in's column table has its entry here, in the same order, or the build fails.
//
//   for (const vexhost::ColumnFact& fact : vexhost::poolFacts().columns) ...
//   std::string sql = "SELECT ... FROM W9SRV_INODESTS WHERE " + vexhost::onlineMemberNodeCondition();
#ifndef VEX_HOST_COMMON_PLUGIN_FACTS_H
#define VEX_HOST_COMMON_PLUGIN_FACTS_H

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gbpconn/conn_row.h"
#include "gbpconn/conn_table.h"
#include "gbpool/pool_row.h"
#include "gbpool/pool_table.h"
#include "host/common/node_rule.h"

namespace vexhost {

// ---- Names -----------------------------------------------------------------------------------------

// A plug-in's 8-character name field, terminated.
constexpr std::array<char, 9> terminatedName(const char (&name)[8]) {
    std::array<char, 9> out{};
    for (std::size_t i = 0; i < 8; ++i) out[i] = name[i];
    return out;
}

// The library of a plug-in: lib, its name in lower case, .so (the build names each plug-in's target so).
constexpr std::array<char, 15> libraryName(const char (&name)[8]) {
    std::array<char, 15> out{'l', 'i', 'b'};
    for (std::size_t i = 0; i < 8; ++i) {
        const char c = name[i];
        out[3 + i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    out[11] = '.';
    out[12] = 's';
    out[13] = 'o';
    return out;
}

inline constexpr std::array kPoolTableName = terminatedName(vex::PoolTable::kPluginName);
inline constexpr std::array kPoolLibrary = libraryName(vex::PoolTable::kPluginName);
inline constexpr std::array kConnTableName = terminatedName(vex::ConnTable::kPluginName);
inline constexpr std::array kConnLibrary = libraryName(vex::ConnTable::kPluginName);

// ---- The columns -----------------------------------------------------------------------------------

// What a column is to a user of the table (the KIND of vexquery --describe).
enum class ColumnKind {
    kKey,     // part of the row's merge key
    kFilter,  // an equality with a literal is handed to the plug-in
    kValue,   // the value of the member whose row was merged first: one member's, not a group total
    kTime,
    kStatus,
    kLabel,
};

constexpr const char* kindName(ColumnKind kind) {
    switch (kind) {
        case ColumnKind::kKey:
            return "key";
        case ColumnKind::kFilter:
            return "filter";
        case ColumnKind::kValue:
            return "value";
        case ColumnKind::kTime:
            return "time";
        case ColumnKind::kStatus:
            return "status";
        case ColumnKind::kLabel:
            return "label";
    }
    return "";
}

struct ColumnFact {
    const char* column;
    ColumnKind kind;
    const char* description;
};

struct TableFacts {
    const char* table;        // as registered, "VEXGBPPL"
    const char* library;      // the plug-in's file in the plug-in directory
    const char* description;  // what a row is, for vexquery --tables
    std::span<const ColumnFact> columns;
};

inline constexpr std::array kPoolFacts = {
    ColumnFact{"ORIGINNODE", ColumnKind::kLabel, "the group's origin node name, <group>:RQLplex:DSGROUP"},
    ColumnFact{"RD_COUNT", ColumnKind::kValue, "reads of the structure"},
    ColumnFact{"RD_HIT_CNT", ColumnKind::kValue, "reads that found their page in the structure"},
    ColumnFact{"RD_HIT_PCT", ColumnKind::kValue, "read hit percentage, 0 to 100"},
    ColumnFact{"XI_COUNT", ColumnKind::kValue, "cross-invalidations"},
    ColumnFact{"XI_RATE", ColumnKind::kValue, "cross-invalidations per minute; -1 where the member has no rate"},
    ColumnFact{"DIRENT", ColumnKind::kValue, "directory entries of the structure"},
    ColumnFact{"DATAPG", ColumnKind::kValue, "data pages of the structure"},
    ColumnFact{"STRUCTS", ColumnKind::kValue, "size of the structure in KB"},
    ColumnFact{"CONNECT", ColumnKind::kValue, "connections to the structure"},
    ColumnFact{"SMFID", ColumnKind::kValue, "system of the member whose row was merged first"},
    ColumnFact{"STRUCTN", ColumnKind::kKey, "structure name, as DSNA_GBP0"},
    ColumnFact{"DSGROUP", ColumnKind::kKey, "data-sharing group"},
    ColumnFact{"TIMESTAMP", ColumnKind::kTime,
               "the earliest sample time of the members' rows, CYYMMDDHHMMSSmmm (C: centuries after 1900); "
               "vex_iso_time(TIMESTAMP) gives ISO-8601"},
    ColumnFact{"STRUCTST", ColumnKind::kStatus, "structure status"},
    ColumnFact{"STRUCTT", ColumnKind::kLabel,
               "structure type: CACHE in every row (only cache structures are asked for)"},
    ColumnFact{"IDNAME", ColumnKind::kFilter, "group name; an equality with a literal is handed to the members"},
};

inline constexpr std::array kConnFacts = {
    ColumnFact{"ORIGINNODE", ColumnKind::kLabel, "the group's origin node name, <group>:RQLplex:DSGROUP"},
    ColumnFact{"TIMESTAMP", ColumnKind::kTime, "the earliest sample time of the members' rows, as in VEXGBPPL"},
    ColumnFact{"SYSID", ColumnKind::kKey, "system of the connected member"},
    ColumnFact{"CONSTAT", ColumnKind::kStatus, "connection status"},
    ColumnFact{"STRUCTN", ColumnKind::kKey, "structure name"},
    ColumnFact{"DSGROUPN", ColumnKind::kKey, "data-sharing group of the structure"},
    ColumnFact{"DSGROUPE", ColumnKind::kValue, "group of the connector"},
    ColumnFact{"CF_NAME", ColumnKind::kValue, "coupling facility that holds the structure"},
    ColumnFact{"JOBNAME", ColumnKind::kValue, "connected job"},
    ColumnFact{"RQLID", ColumnKind::kValue, "connected subsystem"},
    ColumnFact{"IDNAME", ColumnKind::kFilter, "group name; an equality with a literal is handed to the members"},
};

// True when `facts` names the columns of the column table `Table`, one each and in its order, each
// with a description.
template <const auto& Table, std::size_t N>
constexpr bool describesEveryColumn(const std::array<ColumnFact, N>& facts) {
    if (vex::kColumnCount<Table> != N) return false;
    return std::apply(
        [&](const auto&... entry) {
            std::size_t i = 0;
            return ((vex::sameText(entry.name, facts[i].column) && facts[i].description != nullptr &&
                     *facts[i++].description != '\0') &&
                    ...);
        },
        Table);
}

static_assert(describesEveryColumn<vex::kPoolColumns>(kPoolFacts),
              "every column of the pool table has its facts here, in the order of kPoolColumns");
static_assert(describesEveryColumn<vex::kConnColumns>(kConnFacts),
              "every column of the connection table has its facts here, in the order of kConnColumns");

inline constexpr TableFacts kPoolTableFacts{kPoolTableName.data(), kPoolLibrary.data(),
                                            "group buffer pools: a row per cache structure of a data-sharing group",
                                            kPoolFacts};
inline constexpr TableFacts kConnTableFacts{
    kConnTableName.data(), kConnLibrary.data(),
    "group buffer pool connections: a row per connection of a member to a structure", kConnFacts};
// Both group tables, in the order the tools show them.
inline constexpr std::array<const TableFacts*, 2> kPluginTables = {&kPoolTableFacts, &kConnTableFacts};

// The group tables' names, as the layers that must not hide them ask for them.
inline std::vector<std::string> pluginTableNames() {
    std::vector<std::string> names;
    names.reserve(kPluginTables.size());
    for (const TableFacts* table : kPluginTables) names.emplace_back(table->table);
    return names;
}

}  // namespace vexhost

#endif  // VEX_HOST_COMMON_PLUGIN_FACTS_H
