// vexquery: runs queries on the group tables through their plug-ins, as the data server would, and
// prints the group rows.
//
// Usage: vexquery [--db FILE] [--plugins DIR] [--table VEXGBPPL|VEXGBPCL|all] [--filter COLUMN=VALUE]...
//                 [--trace SETTINGS] [--schema FILE] [--format table|rows]
//
// Each table gets one whole request: start, process until the plug-in answers 62, terminate.  Every row
// put is shown column by column, decoded at the row's fixed offsets.  The exit status is 0 when every
// request started, delivered its rows and ended with 62, and terminated with 0.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/dataserver/data_server.h"
#include "host/dataserver/host_request.h"
#include "host/dataserver/plugin_loader.h"
#include "host/dataserver/table_layouts.h"
#include "host/rastrc/rastrc.h"

namespace {

constexpr const char* kUsage =
    "usage: vexquery [options]\n"
    "Runs one request on each group table through its plug-in and prints the rows.\n"
    "\n"
    "  --db FILE           group database: a .db file, or a .sql script of data loaded after the schema\n"
    "                      (default " VEX_DEFAULT_DEMO_DB
    ")\n"
    "  --schema FILE       schema for a .sql database (default " VEX_DEFAULT_SCHEMA
    ")\n"
    "  --plugins DIR       directory of the plug-in libraries (default " VEX_DEFAULT_PLUGIN_DIR
    ")\n"
    "  --table NAME        VEXGBPPL, VEXGBPCL or all (default all)\n"
    "  --filter COL=VALUE  an equality filter passed to the plug-in, e.g. ORIGINNODE=DSNA:RQLplex:DSGROUP;\n"
    "                      may be repeated\n"
    "  --trace SETTINGS    trace settings, e.g. '*=ERROR;VEXMSQL=ALL'\n"
    "  --format FORM       table (a line per row, the default) or rows (each row column by column)\n"
    "  --help              this text\n";

struct Options {
    std::string db = VEX_DEFAULT_DEMO_DB;
    std::string schema = VEX_DEFAULT_SCHEMA;
    std::string plugins = VEX_DEFAULT_PLUGIN_DIR;
    std::string table = "all";
    std::vector<vexhost::QueryFilter> filters;
    std::string trace;
    bool tableForm = true;  // --format table (the default) or rows
    bool traceGiven = false;
    bool help = false;
};

bool readFile(const std::string& path, std::string* text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream content;
    content << in.rdbuf();
    *text = content.str();
    return true;
}

bool endsWith(const std::string& text, const char* suffix) {
    std::size_t length = std::strlen(suffix);
    return text.size() >= length && text.compare(text.size() - length, length, suffix) == 0;
}

// Parses the command line; false and `*error` set for anything it does not know.
bool parse(int argc, char** argv, Options* options, std::string* error) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            options->help = true;
            continue;
        }
        std::string value;
        std::size_t equals = arg.find('=');
        std::string name = arg.substr(0, equals);
        bool known = name == "--db" || name == "--schema" || name == "--plugins" || name == "--table" ||
                     name == "--filter" || name == "--trace" || name == "--format";
        if (!known) {
            *error = "unknown option " + arg;
            return false;
        }
        if (equals != std::string::npos) {
            value = arg.substr(equals + 1);
        } else if (i + 1 < argc) {
            value = argv[++i];
        } else {
            *error = "option " + name + " needs a value";
            return false;
        }
        if (name == "--db") {
            options->db = value;
        } else if (name == "--schema") {
            options->schema = value;
        } else if (name == "--plugins") {
            options->plugins = value;
        } else if (name == "--table") {
            if (value != "all" && vexhost::findTableLayout(value) == nullptr) {
                *error = "unknown table " + value + " (VEXGBPPL, VEXGBPCL or all)";
                return false;
            }
            options->table = value;
        } else if (name == "--filter") {
            std::size_t split = value.find('=');
            if (split == std::string::npos || split == 0 || split > 10) {
                *error = "filter " + value + " is not COLUMN=VALUE with a column of at most 10 characters";
                return false;
            }
            vexhost::QueryFilter filter;
            filter.column = value.substr(0, split);
            filter.value = value.substr(split + 1);
            options->filters.push_back(filter);
        } else if (name == "--format") {
            if (value != "rows" && value != "table") {
                *error = "unknown format " + value + " (table or rows)";
                return false;
            }
            options->tableForm = value == "table";
        } else {
            options->trace = value;
            options->traceGiven = true;
        }
    }
    return true;
}

std::unique_ptr<vexhost::DataServer> openDatabase(const Options& options, std::string* error) {
    if (!endsWith(options.db, ".sql")) return vexhost::DataServer::openFile(options.db, error);
    std::string schema;
    std::string data;
    if (!readFile(options.schema, &schema)) {
        *error = "cannot read the schema " + options.schema;
        return nullptr;
    }
    if (!readFile(options.db, &data)) {
        *error = "cannot read " + options.db;
        return nullptr;
    }
    return vexhost::DataServer::openScript(schema + "\n" + data, error);
}

// Character columns as text a terminal can show: bytes outside printable ASCII become '.'.
std::string printable(std::string text) {
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = '.';
    }
    return text;
}

std::string describeFilters(const std::vector<vexhost::QueryFilter>& filters) {
    if (filters.empty()) return "no filters";
    std::string text = "filters:";
    for (const auto& filter : filters) text += " " + printable(filter.column) + "=" + printable(filter.value);
    return text;
}

std::string describeStatuses(const vexhost::QueryResult& result) {
    std::string text = "start " + std::to_string(result.startStatus) + ", process";
    std::size_t zeros = 0;
    for (int32_t status : result.processStatuses) zeros += status == 0 ? 1 : 0;
    if (result.processStatuses.empty()) {
        text += " not called";
    } else {
        text += " 0 x" + std::to_string(zeros);
        if (zeros < result.processStatuses.size()) text += " then " + std::to_string(result.processStatuses.back());
    }
    text += ", terminate " + std::to_string(result.terminateStatus);
    return text;
}

bool succeeded(const vexhost::QueryResult& result) {
    if (result.startStatus != 0 || result.terminateStatus != 0 || result.processStatuses.empty()) return false;
    for (std::size_t i = 0; i + 1 < result.processStatuses.size(); ++i) {
        if (result.processStatuses[i] != 0) return false;
    }
    return result.processStatuses.back() == 62;
}

void printRows(const vexhost::TableLayout& layout, const vexhost::QueryResult& result) {
    std::size_t nameWidth = 0;
    for (const auto& column : layout.columns) nameWidth = std::max(nameWidth, std::strlen(column.name));
    for (std::size_t r = 0; r < result.rows.size(); ++r) {
        std::printf("  row %zu\n", r + 1);
        const std::string& row = result.rows[r];
        if (row.size() < static_cast<std::size_t>(layout.rowSize)) {
            std::printf("    (no row data)\n");
            continue;
        }
        for (const auto& column : layout.columns) {
            std::printf("    %-*s  %s\n", static_cast<int>(nameWidth), column.name,
                        printable(vexhost::columnText(column, row.data())).c_str());
        }
    }
}

// The rows as a table: a heading of column names, then a line per row, each column as wide as its
// widest value or name; integers are right-aligned.
void printTable(const vexhost::TableLayout& layout, const vexhost::QueryResult& result) {
    std::vector<std::vector<std::string>> cells;
    std::vector<std::size_t> widths;
    for (const auto& column : layout.columns) widths.push_back(std::strlen(column.name));
    for (const std::string& row : result.rows) {
        if (row.size() < static_cast<std::size_t>(layout.rowSize)) continue;
        std::vector<std::string>& line = cells.emplace_back();
        for (std::size_t c = 0; c < layout.columns.size(); ++c) {
            line.push_back(printable(vexhost::columnText(layout.columns[c], row.data())));
            widths[c] = std::max(widths[c], line.back().size());
        }
    }
    auto printLine = [&](auto cellOf) {
        std::string text = " ";
        for (std::size_t c = 0; c < layout.columns.size(); ++c) {
            const std::string cell = cellOf(c);
            const std::string fill(widths[c] - cell.size(), ' ');
            bool right = layout.columns[c].kind == vexhost::RowColumn::Kind::kInt32;
            text += " " + (right ? fill + cell : cell + fill);
        }
        while (!text.empty() && text.back() == ' ') text.pop_back();
        std::printf("%s\n", text.c_str());
    };
    printLine([&](std::size_t c) { return std::string(layout.columns[c].name); });
    for (const auto& line : cells) printLine([&](std::size_t c) { return line[c]; });
}

// One request on one table; false when it did not end as it should.
bool runTable(const vexhost::TableLayout& layout, const Options& options) {
    std::string error;
    std::string path = options.plugins + "/" + layout.library;
    auto plugin = vexhost::Plugin::load(path, layout.table, &error);
    if (plugin == nullptr) {
        std::fprintf(stderr, "vexquery: cannot load the plug-in of %s: %s\n", layout.table, error.c_str());
        return false;
    }
    vexhost::HostRequest request(layout.table, options.filters);
    vexhost::QueryResult result = vexhost::runQuery(*plugin, request, layout.rowSize);

    std::printf("%s (%s)\n", layout.table, describeFilters(options.filters).c_str());
    if (options.tableForm) {
        printTable(layout, result);
    } else {
        printRows(layout, result);
    }
    std::printf("  %s; %zu row%s\n", describeStatuses(result).c_str(), result.rows.size(),
                result.rows.size() == 1 ? "" : "s");
    bool ok = succeeded(result);
    if (!ok)
        std::fprintf(stderr, "vexquery: the request on %s did not end with 62 (%s)\n", layout.table,
                     describeStatuses(result).c_str());
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::string error;
    if (!parse(argc, argv, &options, &error)) {
        std::fprintf(stderr, "vexquery: %s\n%s", error.c_str(), kUsage);
        return 2;
    }
    if (options.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (options.traceGiven && rastrc_configure(options.trace.c_str()) != 0) {
        std::fprintf(stderr, "vexquery: invalid trace settings '%s'\n", options.trace.c_str());
        return 2;
    }
    auto server = openDatabase(options, &error);
    if (server == nullptr) {
        std::fprintf(stderr, "vexquery: cannot open the group database: %s\n", error.c_str());
        return 3;
    }
    server->activate();

    std::vector<const vexhost::TableLayout*> tables;
    if (options.table == "all") {
        tables = {&vexhost::poolTableLayout(), &vexhost::connectionTableLayout()};
    } else {
        tables = {vexhost::findTableLayout(options.table)};
    }
    bool ok = true;
    for (const auto* layout : tables) ok = runTable(*layout, options) && ok;
    return ok ? 0 : 1;
}
