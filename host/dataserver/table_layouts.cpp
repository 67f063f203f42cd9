// The row layouts of the group tables.
#include "host/dataserver/table_layouts.h"

#include <array>

namespace vexhost {
namespace {

using Kind = RowColumn::Kind;

constexpr std::array<RowColumn, 17> kPoolColumns = {{
    {"ORIGINNODE", 0, 32, Kind::kChar},
    {"RD_COUNT", 32, 4, Kind::kInt32},
    {"RD_HIT_CNT", 36, 4, Kind::kInt32},
    {"RD_HIT_PCT", 40, 4, Kind::kInt32},
    {"XI_COUNT", 44, 4, Kind::kInt32},
    {"XI_RATE", 48, 4, Kind::kInt32},
    {"DIRENT", 52, 4, Kind::kInt32},
    {"DATAPG", 56, 4, Kind::kInt32},
    {"STRUCTS", 60, 4, Kind::kInt32},
    {"CONNECT", 64, 4, Kind::kInt32},
    {"SMFID", 68, 4, Kind::kChar},
    {"STRUCTN", 72, 16, Kind::kChar},
    {"DSGROUP", 88, 8, Kind::kChar},
    {"TIMESTAMP", 96, 16, Kind::kChar},
    {"STRUCTST", 112, 8, Kind::kChar},
    {"STRUCTT", 120, 5, Kind::kChar},
    {"IDNAME", 125, 8, Kind::kChar},
}};

constexpr std::array<RowColumn, 11> kConnectionColumns = {{
    {"ORIGINNODE", 0, 32, Kind::kChar},
    {"TIMESTAMP", 32, 16, Kind::kChar},
    {"SYSID", 48, 8, Kind::kChar},
    {"CONSTAT", 56, 8, Kind::kChar},
    {"STRUCTN", 64, 16, Kind::kChar},
    {"DSGROUPN", 80, 8, Kind::kChar},
    {"DSGROUPE", 88, 8, Kind::kChar},
    {"CF_NAME", 96, 16, Kind::kChar},
    {"JOBNAME", 112, 8, Kind::kChar},
    {"RQLID", 120, 4, Kind::kChar},
    {"IDNAME", 124, 8, Kind::kChar},
}};

const TableLayout kPoolTable{"VEXGBPPL", "libvexgbppl.so", 136, kPoolColumns};
const TableLayout kConnectionTable{"VEXGBPCL", "libvexgbpcl.so", 132, kConnectionColumns};

}  // namespace

const TableLayout& poolTableLayout() { return kPoolTable; }
const TableLayout& connectionTableLayout() { return kConnectionTable; }

const TableLayout* findTableLayout(std::string_view table) {
    if (table == kPoolTable.table) return &kPoolTable;
    if (table == kConnectionTable.table) return &kConnectionTable;
    return nullptr;
}

const RowColumn* findColumn(const TableLayout& layout, std::string_view name) {
    for (const RowColumn& column : layout.columns) {
        if (name == column.name) return &column;
    }
    return nullptr;
}

int32_t readInt32(const void* bytes) {
    const auto* b = static_cast<const unsigned char*>(bytes);
    uint32_t word = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
                    static_cast<uint32_t>(b[3]) << 24;
    return static_cast<int32_t>(word);
}

std::string columnText(const RowColumn& column, const void* row) {
    const char* field = static_cast<const char*>(row) + column.offset;
    if (column.kind == Kind::kInt32) return std::to_string(readInt32(field));
    std::string text(field, static_cast<std::size_t>(column.width));
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

}  // namespace vexhost
