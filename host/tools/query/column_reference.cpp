// The column reference of the group tables.
#include "host/tools/query/column_reference.h"

#include <array>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "host/common/ascii_text.h"
#include "host/common/plugin_facts.h"
#include "host/common/terminal_text.h"
#include "host/vtab/table_layouts.h"

namespace vextools {
namespace {

// The facts of `layout`'s table: its columns' descriptions, in the order of its columns.
const vexhost::TableFacts& factsOf(const vexhost::TableLayout& layout) {
    for (const vexhost::TableFacts* facts : vexhost::kPluginTables) {
        if (std::string_view(facts->table) == layout.table) return *facts;
    }
    // A layout without facts is a mistake in the program's own tables, not in the user's input,
    // hence a logic_error rather than a message.
    throw std::logic_error(std::string("no facts of the table ") + layout.table);
}

std::string typeOf(const vexhost::RowColumn& column) {
    return column.kind == vexhost::RowColumn::Kind::kChar ? "CHAR(" + std::to_string(column.width) + ")"
                                                          : std::string("INTEGER");
}

// The values a status column holds now, "ACTIVE, FAILPERS"; the error instead when the query fails.
std::string valuesSeen(sqlite3* db, const char* table, const char* column) {
    // CHAR values may be padded with blanks; trimming before DISTINCT makes 'ACTIVE' and 'ACTIVE
    // ' one value. Both names come from the layout, not from the user's text, so they are joined
    // in unquoted.
    std::string sql = std::string("SELECT DISTINCT rtrim(") + column + ") FROM " + table + " ORDER BY 1";
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
        return "(" + vexhost::terminalSafe(sqlite3_errmsg(db)) + ")";
    }
    // Finalizes on each return below. The error text of the last check is built before that
    // happens, while it still describes the failed step.
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw, &sqlite3_finalize);
    std::string values;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(raw, 0);
        values += (values.empty() ? "" : ", ") +
                  vexhost::terminalSafe(text != nullptr ? reinterpret_cast<const char*>(text) : "NULL");
    }
    // A failure partway drops the values gathered so far: a partial list would read as a complete
    // one.
    if (rc != SQLITE_DONE) return "(" + vexhost::terminalSafe(sqlite3_errmsg(db)) + ")";
    return values.empty() ? "(no rows)" : values;
}

std::string describeOne(sqlite3* db, const vexhost::TableLayout& layout) {
    std::string text = std::string(layout.table) + " (" + std::to_string(layout.columns.size()) + " columns, " +
                       std::to_string(layout.rowSize) + "-byte rows)\n";
    // snprintf cuts a longer line, its newline included, so a column's description has to fit in
    // what the fixed fields leave of the 512 bytes.
    char line[512];
    (void)std::snprintf(line, sizeof line, "  %-10s %-9s %5s  %-6s  %s\n", "COLUMN", "TYPE", "WIDTH", "KIND",
                        "WHAT THE MEMBER ROWS DELIVER IN IT");
    text += line;
    const vexhost::TableFacts& facts = factsOf(layout);
    for (std::size_t i = 0; i < layout.columns.size(); ++i) {
        const vexhost::RowColumn& column = layout.columns[i];
        // Facts and columns are matched by position alone: a column added to or moved in the
        // layout needs the same change in its facts.
        const vexhost::ColumnFact& fact = facts.columns[i];
        (void)std::snprintf(line, sizeof line, "  %-10s %-9s %5d  %-6s  %s\n", column.name, typeOf(column).c_str(),
                            column.width, vexhost::kindName(fact.kind), fact.description);
        text += line;
        // 38 is where the description starts in the format above: 2 + 10 + 1 + 9 + 1 + 5 + 2 + 6 +
        // 2, so the values line up beneath it.
        if (fact.kind == vexhost::ColumnKind::kStatus)
            text += std::string(38, ' ') + "values seen: " + valuesSeen(db, layout.table, column.name) + "\n";
    }
    return text +
           "  A row merges the rows of its key from every member asked: TIMESTAMP is the earliest of them; a value "
           "column is the value of the member asked first, not a group total.\n";
}

}  // namespace

std::string listTables() {
    std::string text;
    char line[256];
    for (const vexhost::TableFacts* facts : vexhost::kPluginTables) {
        (void)std::snprintf(line, sizeof line, "%-11s %s\n", facts->table, facts->description);
        text += line;
    }
    // VEXMEMBERS is written out by hand; its two blanks match the name field of 11 and the blank
    // after it.
    return text + "VEXMEMBERS  how each member fared in the statement's requests: a row per member and table\n";
}

std::string describeTables(sqlite3* db, std::string_view table) {
    // The pool table comes first, with a blank line between the two.
    if (table.empty()) {
        return describeOne(db, vexhost::poolTableLayout()) + "\n" + describeOne(db, vexhost::connectionTableLayout());
    }
    const vexhost::TableLayout* layout = vexhost::findTableLayout(vexhost::asciiUpper(table));
    // Upper-casing lets vexgbppl find VEXGBPPL. An unknown name gives an empty text, which the
    // caller has to turn into an error.
    return layout == nullptr ? std::string() : describeOne(db, *layout);
}

}  // namespace vextools
