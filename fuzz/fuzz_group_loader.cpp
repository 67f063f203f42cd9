// Fuzz target: the loading of a group database as a user gives it, and whole requests on the group it
// loaded.  The first input byte picks the form (its two low bits):
//   0  a .sql script of rows, run by the host after the schema (as vexquery --db loads one);
//   1  a database file;
//   2  a script of rows built into a file as vexmkdb builds it, checked values and report included;
//   3  the same from CSV or JSON lines: the second byte picks the table (bits 0-1) and the format (bit 2).
// The rest is the script, the file or the rows.  Whatever it holds, loading either fails with a reason
// or gives a server on which a request on each table, through the loaded plug-ins, ends with statuses
// the handlers give and leaves no host handle; a file that vexmkdb wrote is never refused when opened.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "frame/host_interface.h"
#include "fuzz/group_schema.h"
#include "gbpconn/conn_row.h"
#include "gbpool/pool_row.h"
#include "host/dataserver/data_server.h"
#include "host/dataserver/data_server_testing.h"
#include "host/dataserver/host_request.h"
#include "host/dataserver/plugin_loader.h"
#include "host/rastrc/rastrc.h"
#include "host/sqlservice/group_schema.h"
#include "host/tools/hub/output_file.h"
#include "host/tools/mkdb/group_build.h"
#include "host/tools/mkdb/row_report.h"

namespace {

[[noreturn]] void finding(const char* what, const std::string& detail = "") {
    std::fprintf(stderr, "group loader fuzzer: %s %s\n", what, detail.c_str());
    __builtin_trap();
}

std::unique_ptr<vexhost::Plugin> load(const char* library, const char* name) {
    std::string error;
    auto plugin = vexhost::Plugin::load(std::string(VEX_PLUGIN_DIR) + "/" + library, name, &error);
    if (!plugin) finding("cannot load the plug-in", error);
    return plugin;
}

// A file of the input's bytes, removed when it goes.
class InputFile {
public:
    InputFile(const uint8_t* data, size_t size) {
        const char* dir = std::getenv("TMPDIR");
        path_ = std::string(dir != nullptr ? dir : "/tmp") + "/vex-fuzz-group-XXXXXX";
        int fd = mkstemp(path_.data());
        if (fd < 0) finding("cannot make a temporary file", path_);
        for (size_t written = 0; written < size;) {
            ssize_t n = write(fd, data + written, size - written);
            if (n <= 0) finding("cannot write the temporary file", path_);
            written += static_cast<size_t>(n);
        }
        close(fd);
    }
    ~InputFile() { unlink(path_.c_str()); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The rows built as vexmkdb builds them, written to a file and opened from it; null when the rows are
// refused.
std::unique_ptr<vexhost::DataServer> buildAsVexmkdb(const uint8_t* data, size_t size, bool fromRowFile) {
    std::string error;
    auto build = vextools::GroupBuild::create(std::chrono::milliseconds(200), &error);
    if (build == nullptr) finding("cannot make a database", error);
    bool loaded = false;
    if (fromRowFile) {
        if (size == 0) return nullptr;
        const std::string_view table = vexhost::kGroupTables[data[0] & 3];
        const auto format = (data[0] & 4) != 0 ? vextools::RowFormat::kJsonLines : vextools::RowFormat::kCsv;
        std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
        loaded = build->loadRows("rows", table, text, format, &error);
    } else {
        loaded = build->loadScript("rows.sql", std::string_view(reinterpret_cast<const char*>(data), size), &error);
    }
    if (!loaded) {
        if (error.empty()) finding("rows refused without a reason");
        return nullptr;
    }
    sqlite3* db = build->finish();
    vextools::RowReport report;
    if (!vextools::makeRowReport(db, &report, &error)) finding("no report on built rows", error);
    InputFile file(nullptr, 0);
    if (!vextools::writeDatabaseFile(db, file.path(), &error)) finding("cannot write the database", error);
    vexhost::Status status;
    auto server = vexhost::DataServer::open({.file = file.path()}, &status);
    if (server == nullptr) finding("a database built as vexmkdb builds it is refused", status.message());
    return server;
}

void request(const vexhost::Plugin& plugin, const char* table, int rowSize, const vexhost::DataServer& server) {
    vexhost::HostRequest hostRequest(table, {});
    vexhost::QueryResult result = vexhost::runQuery(plugin, hostRequest, rowSize);
    if (result.startStatus != kStatusDone) finding("start failed on a loaded group", table);
    for (size_t i = 0; i < result.processStatuses.size(); ++i) {
        int32_t status = result.processStatuses[i];
        bool last = i + 1 == result.processStatuses.size();
        if (!(status == kStatusDone && !last) && !(last && status == kStatusNoData))
            finding("process answered out of turn", table);
    }
    if (result.terminateStatus != kStatusDone) finding("terminate failed", table);
    if (liveHandles(server) != 0) finding("host handles left after a request", table);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string schema = vexfuzz::groupSchema();
    static const std::unique_ptr<vexhost::Plugin> pool = [] {
        rastrc_set_output_enabled(0);
        rastrc_configure("*=ALL");
        return load("libvexgbppl.so", "VEXGBPPL");
    }();
    static const std::unique_ptr<vexhost::Plugin> conn = load("libvexgbpcl.so", "VEXGBPCL");
    if (size == 0) return 0;

    vexhost::Status status;
    std::unique_ptr<vexhost::DataServer> server;
    if ((data[0] & 3) >= 2) {
        server = buildAsVexmkdb(data + 1, size - 1, (data[0] & 3) == 3);
        if (!server) return 0;
    } else if ((data[0] & 1) == 0) {
        // Each statement of the rows, and of the requests after, within a short deadline: a script that
        // would run forever is stopped as the host stops it, only sooner.
        server = vexhost::DataServer::open({.schema = schema,
                                            .rows = std::string(reinterpret_cast<const char*>(data + 1), size - 1),
                                            .statementDeadline = std::chrono::milliseconds(200)},
                                           &status);
    } else {
        InputFile file(data + 1, size - 1);
        server = vexhost::DataServer::open({.file = file.path()}, &status);
    }
    if (!server) {
        if (status.message().empty()) finding("a database refused without a reason");
        return 0;
    }
    server->activate();
    request(*pool, "VEX.GBPOOL", static_cast<int>(sizeof(vex::PoolRow)), *server);
    request(*conn, "VEX.GBPCONN", static_cast<int>(sizeof(vex::ConnRow)), *server);
    return 0;
}
