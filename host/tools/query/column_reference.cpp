// The column reference of the group tables.
#include "host/tools/query/column_reference.h"

#include <array>
#include <cstdio>
#include <memory>

#include "host/common/ascii_text.h"
#include "host/common/terminal_text.h"
#include "host/vtab/table_layouts.h"

namespace vextools {
namespace {

// kind: key (part of the row's merge key), filter (an equality handed to the plug-in), value (the
// value of the member whose row was merged first: one member's, not a group total), time, status,
// label.
struct ColumnNote {
    const char* table;
    const char* column;
    const char* kind;
    const char* text;
};

constexpr std::array<ColumnNote, 28> kNotes = {{
    {"VEXGBPPL", "ORIGINNODE", "label", "the group's origin node name, <group>:RQLplex:DSGROUP"},
    {"VEXGBPPL", "RD_COUNT", "value", "reads of the structure"},
    {"VEXGBPPL", "RD_HIT_CNT", "value", "reads that found their page in the structure"},
    {"VEXGBPPL", "RD_HIT_PCT", "value", "read hit percentage, 0 to 100"},
    {"VEXGBPPL", "XI_COUNT", "value", "cross-invalidations"},
    {"VEXGBPPL", "XI_RATE", "value", "cross-invalidations per minute; -1 where the member has no rate"},
    {"VEXGBPPL", "DIRENT", "value", "directory entries of the structure"},
    {"VEXGBPPL", "DATAPG", "value", "data pages of the structure"},
    {"VEXGBPPL", "STRUCTS", "value", "size of the structure in KB"},
    {"VEXGBPPL", "CONNECT", "value", "connections to the structure"},
    {"VEXGBPPL", "SMFID", "value", "system of the member whose row was merged first"},
    {"VEXGBPPL", "STRUCTN", "key", "structure name, as DSNA_GBP0"},
    {"VEXGBPPL", "DSGROUP", "key", "data-sharing group"},
    {"VEXGBPPL", "TIMESTAMP", "time",
     "the earliest sample time of the members' rows, CYYMMDDHHMMSSmmm (C: centuries after 1900); "
     "vex_iso_time(TIMESTAMP) gives ISO-8601"},
    {"VEXGBPPL", "STRUCTST", "status", "structure status"},
    {"VEXGBPPL", "STRUCTT", "label", "structure type: CACHE in every row (only cache structures are asked for)"},
    {"VEXGBPPL", "IDNAME", "filter", "group name; an equality with a literal is handed to the members"},
    {"VEXGBPCL", "ORIGINNODE", "label", "the group's origin node name, <group>:RQLplex:DSGROUP"},
    {"VEXGBPCL", "TIMESTAMP", "time", "the earliest sample time of the members' rows, as in VEXGBPPL"},
    {"VEXGBPCL", "SYSID", "key", "system of the connected member"},
    {"VEXGBPCL", "CONSTAT", "status", "connection status"},
    {"VEXGBPCL", "STRUCTN", "key", "structure name"},
    {"VEXGBPCL", "DSGROUPN", "key", "data-sharing group of the structure"},
    {"VEXGBPCL", "DSGROUPE", "value", "group of the connector"},
    {"VEXGBPCL", "CF_NAME", "value", "coupling facility that holds the structure"},
    {"VEXGBPCL", "JOBNAME", "value", "connected job"},
    {"VEXGBPCL", "RQLID", "value", "connected subsystem"},
    {"VEXGBPCL", "IDNAME", "filter", "group name; an equality with a literal is handed to the members"},
}};

std::string typeOf(const vexhost::RowColumn& column) {
    return column.kind == vexhost::RowColumn::Kind::kChar ? "CHAR(" + std::to_string(column.width) + ")"
                                                          : std::string("INTEGER");
}

// The values a status column holds now, "ACTIVE, FAILPERS"; the error instead when the query fails.
std::string valuesSeen(sqlite3* db, const char* table, const char* column) {
    std::string sql = std::string("SELECT DISTINCT rtrim(") + column + ") FROM " + table + " ORDER BY 1";
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
        return "(" + vexhost::terminalSafe(sqlite3_errmsg(db)) + ")";
    }
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw, &sqlite3_finalize);
    std::string values;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(raw, 0);
        values += (values.empty() ? "" : ", ") +
                  vexhost::terminalSafe(text != nullptr ? reinterpret_cast<const char*>(text) : "NULL");
    }
    if (rc != SQLITE_DONE) return "(" + vexhost::terminalSafe(sqlite3_errmsg(db)) + ")";
    return values.empty() ? "(no rows)" : values;
}

std::string describeOne(sqlite3* db, const vexhost::TableLayout& layout) {
    std::string text = std::string(layout.table) + " (" + std::to_string(layout.columns.size()) + " columns, " +
                       std::to_string(layout.rowSize) + "-byte rows)\n";
    char line[512];
    (void)std::snprintf(line, sizeof line, "  %-10s %-9s %5s  %-6s  %s\n", "COLUMN", "TYPE", "WIDTH", "KIND",
                        "WHAT THE MEMBER ROWS DELIVER IN IT");
    text += line;
    for (const vexhost::RowColumn& column : layout.columns) {
        const ColumnNote* note = nullptr;
        for (const ColumnNote& n : kNotes) {
            if (std::string_view(n.table) == layout.table && std::string_view(n.column) == column.name) note = &n;
        }
        (void)std::snprintf(line, sizeof line, "  %-10s %-9s %5d  %-6s  %s\n", column.name, typeOf(column).c_str(),
                            column.width, note != nullptr ? note->kind : "", note != nullptr ? note->text : "");
        text += line;
        if (note != nullptr && std::string_view(note->kind) == "status")
            text += std::string(38, ' ') + "values seen: " + valuesSeen(db, layout.table, column.name) + "\n";
    }
    return text +
           "  A row merges the rows of its key from every member asked: TIMESTAMP is the earliest of them; a value "
           "column is the value of the member asked first, not a group total.\n";
}

}  // namespace

std::string listTables() {
    return "VEXGBPPL    group buffer pools: a row per cache structure of a data-sharing group\n"
           "VEXGBPCL    group buffer pool connections: a row per connection of a member to a structure\n"
           "VEXMEMBERS  how each member fared in the statement's requests: a row per member and table\n";
}

std::string describeTables(sqlite3* db, std::string_view table) {
    if (table.empty()) {
        return describeOne(db, vexhost::poolTableLayout()) + "\n" + describeOne(db, vexhost::connectionTableLayout());
    }
    const vexhost::TableLayout* layout = vexhost::findTableLayout(vexhost::asciiUpper(table));
    return layout == nullptr ? std::string() : describeOne(db, *layout);
}

}  // namespace vextools
