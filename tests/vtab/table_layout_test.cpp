// One row layout: the host's definition of each group table (host/vtab/table_layouts) against
// the table's description in the frame: the same columns in the same order, at the offsets and widths
// the plug-in writes, read the way the plug-in fills them, and named as the member statement's select
// list names them.  And the member statements made from the column tables, byte for byte the texts
// the members have always received, checked at compile time.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "gbpconn/conn_table.h"
#include "gbpool/pool_table.h"
#include "host/vtab/table_layouts.h"

namespace {

// The member statement of `Table` for a member whose REALNODE and ORIGINNODE are `node` (blank-padded)
// and the IDNAME filter `idname` (none when null), made at compile time, is `expected`.
template <typename Table>
constexpr bool statementIs(const char* node, const char* idname, const char* expected) {
    vex::NodeEntry entry{};
    vex::WorkArea<typename Table::Row> work{};
    for (int i = 0; i < vex::kNodeNameWidth; ++i) {
        const bool inName = i < static_cast<int>(vex::textLength(node));
        entry.REALNODE[i] = entry.ORIGINNODE[i] = inName ? node[i] : ' ';
    }
    if (idname != nullptr) {
        work.idnameFilter = 1;
        for (int i = 0; i < vex::kIdnameWidth; ++i)
            work.idnameValue[i] = i < static_cast<int>(vex::textLength(idname)) ? idname[i] : ' ';
    }
    char statement[vex::kStatementBufferSize] = {};
    vex::SqlText sql(statement, sizeof statement);
    Table::buildStatement(sql, entry, work);
    return sql.ok() && vex::sameText(statement, expected);
}

static_assert(vex::sameText(vex::selectList<vex::kPoolColumns>.text,
                            "ORIGINNODE,RD_COUNT,RD_HIT_CNT,RD_HIT_PCT,XI_COUNT,XI_RATE,DIRENT,DATAPG,STRUCTS,CONNECT,"
                            "SMFID,STRUCTN,DSGROUP,TIMESTAMP,STRUCTST,STRUCTT,IDNAME"));
static_assert(statementIs<vex::PoolTable>(
    "RQLA1:SYSA:RQL", nullptr,
    "SELECT ORIGINNODE,RD_COUNT,RD_HIT_CNT,RD_HIT_PCT,XI_COUNT,XI_RATE,DIRENT,DATAPG,STRUCTS,CONNECT,SMFID,STRUCTN,"
    "DSGROUP,TIMESTAMP,STRUCTST,STRUCTT,IDNAME FROM VEX.LGB_POOL AT('RQLA1:SYSA:RQL') WHERE STRUCTT = 'CACHE' AND "
    "ORIGINNODE ='RQLA1:SYSA:RQL';"));
static_assert(statementIs<vex::PoolTable>(
    "RQLA1:SYSA:RQL", "DSNA",
    "SELECT ORIGINNODE,RD_COUNT,RD_HIT_CNT,RD_HIT_PCT,XI_COUNT,XI_RATE,DIRENT,DATAPG,STRUCTS,CONNECT,SMFID,STRUCTN,"
    "DSGROUP,TIMESTAMP,STRUCTST,STRUCTT,IDNAME FROM VEX.LGB_POOL AT('RQLA1:SYSA:RQL') WHERE STRUCTT = 'CACHE' AND "
    "ORIGINNODE ='RQLA1:SYSA:RQL' AND IDNAME ='DSNA    ';"));
// The connection statement's select list ends with a blank, and its FROM begins with one.
static_assert(
    vex::sameText(vex::selectList<vex::kConnColumns>.text,
                  "ORIGINNODE,TIMESTAMP,SYSID,CONSTAT,STRUCTN,DSGROUPN,DSGROUPE,CF_NAME,JOBNAME,RQLID,IDNAME"));
static_assert(statementIs<vex::ConnTable>(
    "RQLA1:SYSA:RQL", "DSNA",
    "SELECT ORIGINNODE,TIMESTAMP,SYSID,CONSTAT,STRUCTN,DSGROUPN,DSGROUPE,CF_NAME,JOBNAME,RQLID,IDNAME  FROM "
    "VEX.LGBP_CONN AT('RQLA1:SYSA:RQL') WHERE ORIGINNODE ='RQLA1:SYSA:RQL';"));

// The comparison tells texts apart, so that the checks above can fail: a different byte, a text that
// goes on, and the connection statement with one blank before FROM instead of two.
static_assert(vex::sameText("", "") && !vex::sameText("A,B", "A,C") && !vex::sameText("AB", "ABC") &&
              !vex::sameText("ABC", "AB"));
static_assert(!statementIs<vex::ConnTable>(
    "RQLA1:SYSA:RQL", nullptr,
    "SELECT ORIGINNODE,TIMESTAMP,SYSID,CONSTAT,STRUCTN,DSGROUPN,DSGROUPE,CF_NAME,JOBNAME,RQLID,IDNAME FROM "
    "VEX.LGBP_CONN AT('RQLA1:SYSA:RQL') WHERE ORIGINNODE ='RQLA1:SYSA:RQL';"));

struct Field {
    std::ptrdiff_t offset;
    std::size_t width;
    vex::FieldFill fill;
    bool operator==(const Field&) const = default;
};

template <auto Member>
std::ptrdiff_t offsetOf() {
    using Row = typename vex::RowField<Member>::Row;
    Row row{};
    return vex::RowField<Member>::bytes(row) - reinterpret_cast<const char*>(&row);
}

template <auto... Members>
std::vector<Field> fieldsOf(vex::ColumnList<Members...>*) {
    return {Field{offsetOf<Members>(), vex::RowField<Members>::kWidth, vex::RowField<Members>::kFill}...};
}

// The column names of the table's member statement, as its select list gives them.
template <typename Table>
std::vector<std::string> selectList() {
    vex::NodeEntry node{};
    node.REALNODE[0] = node.ORIGINNODE[0] = 'N';
    vex::WorkArea<typename Table::Row> work{};
    char statement[vex::kStatementBufferSize] = {};
    vex::SqlText sql(statement, sizeof statement);
    Table::buildStatement(sql, node, work);
    std::string text = statement;
    const std::string::size_type from = text.find("SELECT ") + 7;
    const std::string list = text.substr(from, text.find(" FROM ") - from);
    std::vector<std::string> names;
    std::string name;
    for (char c : list + ",") {
        if (c == ',') {
            names.push_back(name);
            name.clear();
        } else if (c != ' ') {
            name += c;
        }
    }
    return names;
}

template <typename Table>
void expectLayoutMatches(const vexhost::TableLayout& layout) {
    using Row = typename Table::Row;
    SCOPED_TRACE(layout.table);
    EXPECT_EQ(std::string(layout.table), std::string(Table::kPluginName, 8));
    EXPECT_EQ(layout.rowSize, static_cast<int>(sizeof(Row)));

    const std::vector<Field> frame = fieldsOf(static_cast<typename Table::Columns*>(nullptr));
    std::vector<Field> host;
    std::vector<std::string> names;
    for (const vexhost::RowColumn& column : layout.columns) {
        const bool integer = column.kind == vexhost::RowColumn::Kind::kInt32;
        host.push_back({column.offset, static_cast<std::size_t>(column.width),
                        integer ? vex::FieldFill::kZero : vex::FieldFill::kBlank});
        names.push_back(column.name);
    }
    EXPECT_EQ(host, frame);
    EXPECT_EQ(names, selectList<Table>());

    // The columns lie back to back from the start of the row; only fill may stand behind the last.
    std::ptrdiff_t next = 0;
    for (const Field& f : frame) {
        EXPECT_EQ(f.offset, next);
        next = f.offset + static_cast<std::ptrdiff_t>(f.width);
    }
    EXPECT_LE(next, static_cast<std::ptrdiff_t>(sizeof(Row)));
    EXPECT_GT(next + 4, static_cast<std::ptrdiff_t>(sizeof(Row))) << "no more than alignment fill at the end";

    // The fields the frame reads and writes by name are the host's columns of that name.
    const struct {
        const char* name;
        std::ptrdiff_t offset;
    } named[] = {{"TIMESTAMP", offsetOf<Table::kTimestamp>()},
                 {"IDNAME", offsetOf<Table::kIdname>()},
                 {"ORIGINNODE", offsetOf<Table::kOriginnode>()}};
    for (const auto& n : named) {
        const vexhost::RowColumn* column = vexhost::findColumn(layout, n.name);
        ASSERT_NE(column, nullptr) << n.name;
        EXPECT_EQ(column->offset, n.offset) << n.name;
    }
}

TEST(TableLayout, PoolTableOfTheHostIsThePluginsRow) {
    expectLayoutMatches<vex::PoolTable>(vexhost::poolTableLayout());
}

TEST(TableLayout, ConnectionTableOfTheHostIsThePluginsRow) {
    expectLayoutMatches<vex::ConnTable>(vexhost::connectionTableLayout());
}

// The 4-byte identifiers are characters, not integers: the host shows them as text.
TEST(TableLayout, FourByteIdentifiersAreCharacters) {
    for (const auto& [layout, name] :
         {std::pair{&vexhost::poolTableLayout(), "SMFID"}, std::pair{&vexhost::connectionTableLayout(), "RQLID"}}) {
        const vexhost::RowColumn* column = vexhost::findColumn(*layout, name);
        ASSERT_NE(column, nullptr) << name;
        EXPECT_EQ(column->width, 4) << name;
        EXPECT_EQ(column->kind, vexhost::RowColumn::Kind::kChar) << name;
        char row[136] = {};
        std::memcpy(row + column->offset, "SYS ", 4);
        EXPECT_EQ(vexhost::columnText(*column, row), "SYS") << name;
    }
}

}  // namespace
