// Benchmarks of the plug-ins' hot paths: handing out result-table elements, merging rows into the
// group list, and whole queries through the SQLite host (the first call gathers, every later call
// steps one element and puts one row).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "frame/group_collection.h"
#include "frame/request_handlers.h"
#include "gbpool/pool_table.h"
#include "host/dataserver/data_server.h"
#include "host/dataserver/host_request.h"
#include "host/rastrc/rastrc.h"
#include "util/rslt.h"

namespace {

// Measures the table code at three levels: taking elements from a result table, merging rows into
// the group list, and running whole queries against a data server. The first two call the library
// functions directly on tables they create and destroy in each iteration. The query benchmark
// builds its server once from generated SQL, then drives the start, process and terminate handlers
// for a new request each time. main() sets the trace options before any of them runs.
void BM_RsltGet(benchmark::State& state) {
    const int32_t perBlock = static_cast<int32_t>(state.range(0));
    // Setup and destruction lie inside the timed loop, so their cost is spread over the 1000
    // elements reported as items.
    for (auto _ : state) {
        vex::RsltTable* table = nullptr;
        vex::RSLTinit(&table, sizeof(vex::GroupEntry<vex::PoolRow>), perBlock);
        for (int i = 0; i < 1000; ++i) {
            void* element = nullptr;
            vex::RSLTget(table, &element);
            // Keeps the compiler from dropping the pointer as unused.
            benchmark::DoNotOptimize(element);
        }
        vex::RSLTdestroy(&table);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_RsltGet)->Arg(10)->Arg(32);

// Merging rows of `keys` distinct structures, each reported by 4 members: the merge searches the
// group list linearly, so the cost per row grows with the number of distinct keys.
void BM_SummarizePoolRows(benchmark::State& state) {
    const int keys = static_cast<int>(state.range(0));
    auto work = std::make_unique<vex::WorkArea<vex::PoolRow>>();
    vex::PoolRow row{};
    // Blanks fill the row once; the loops below overwrite only STRUCTN and TIMESTAMP, so the other
    // fields are equal in every row.
    std::memset(&row, ' ', sizeof row);
    for (auto _ : state) {
        // Clearing the area loses no table, because the previous iteration released its own at the
        // end.
        std::memset(work.get(), 0, sizeof *work);
        vex::RSLTinit(&work->pGroupResult, sizeof(vex::GroupEntry<vex::PoolRow>), vex::kGroupEntriesPerBlock);
        work->pGroupAnchor = &work->pGroupResult->Anchor;
        for (int member = 0; member < 4; ++member) {
            for (int key = 0; key < keys; ++key) {
                char name[17];
                // The text is 3 + 13 = 16 characters, and the 17th byte takes the NUL that the
                // memcpy leaves out. Key 7 gives GBP7 followed by 12 blanks.
                std::snprintf(name, sizeof name, "GBP%-13d", key);
                std::memcpy(row.STRUCTN, name, 16);
                // Counts down as members go up: member 0 ends in 00000004 and member 3 in
                // 00000001, so each repeat of a key brings a smaller TIMESTAMP than the one
                // before.
                std::snprintf(name, sizeof name, "12612221%08d", 4 - member);
                std::memcpy(row.TIMESTAMP, name, 16);
                vex::summarizeGBPoolData(work.get(), &row);
            }
        }
        vex::releasePassTables(work.get());
    }
    // Counts rows merged, not groups: 100 keys give 400 items per iteration.
    state.SetItemsProcessed(state.iterations() * keys * 4);
}
BENCHMARK(BM_SummarizePoolRows)->Arg(10)->Arg(100)->Arg(1000);

// Returns an empty string when the file cannot be opened; the caller passes the text on to
// DataServer::open().
std::string groupSchema() {
    std::FILE* schema = std::fopen(VEX_SOURCE_DIR "/data/group_schema.sql", "r");
    std::string script;
    if (schema != nullptr) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, schema)) > 0) script.append(buffer, n);
        std::fclose(schema);
    }
    return script;
}

// The rows of `members` members reporting `structures` cache structures each.
std::string groupRows(int members, int structures) {
    std::string script;
    for (int m = 0; m < members; ++m) {
        // Member 2 becomes node RQLA2:SYS:RQL with origin MZRQL:RQLA2. The pool rows below repeat
        // both values, and the structure names are the same for every member, so the members' rows
        // can meet in one group.
        std::string node = "RQLA" + std::to_string(m) + ":SYS:RQL";
        std::string origin = "MZRQL:RQLA" + std::to_string(m);
        script += "INSERT INTO W9SRV_INODESTS (THRUNODE, ORIGINNODE, NODETYPE, W9ONLINE) VALUES ('" + node + "', '" +
                  origin + "', 'V', 'Y');\nINSERT INTO MEMBER_NODE (NODE) VALUES ('" + node + "');\n";
        for (int s = 0; s < structures; ++s) {
            script +=
                "INSERT INTO VEX_LGB_POOL (AT_NODE, ORIGINNODE, RD_COUNT, RD_HIT_CNT, RD_HIT_PCT, XI_COUNT, "
                "XI_RATE, DIRENT, DATAPG, STRUCTS, CONNECT, SMFID, STRUCTN, DSGROUP, TIMESTAMP, STRUCTST, "
                "STRUCTT, IDNAME) VALUES ('" +
                node + "', '" + origin + "', 1, 2, 3, 4, 5, 6, 7, 8, 9, 'SYSA', 'GBP" + std::to_string(s) +
                "', 'DSNA', '126122214550000" + std::to_string(m % 10) + "', 'ACTIVE', 'CACHE', 'DSNA');\n";
        }
    }
    return script;
}

// One whole query on the pool table: 4 members reporting `structures` cache structures each.
void BM_PoolQuery(benchmark::State& state) {
    const int structures = static_cast<int>(state.range(0));
    vexhost::Status status;
    auto server = vexhost::DataServer::open({.schema = groupSchema(), .rows = groupRows(4, structures)}, &status);
    if (!server) {
        state.SkipWithError(status.message().c_str());
        return;
    }
    // Needed before the first request, as the handlers work with whichever host is active.
    server->activate();
    using Handlers = vex::RequestHandlers<vex::PoolTable>;
    int64_t rows = 0;
    for (auto _ : state) {
        // A new request per iteration, so creating and destroying it is part of the measured
        // query.
        vexhost::HostRequest request("VEX.GBPOOL", {});
        HandleRef ref = request.ref();
        Handlers::start(ref.keyWord, ref.handle);
        while (Handlers::process(ref.keyWord, ref.handle) == 0) ++rows;
        Handlers::terminate(ref.keyWord, ref.handle);
    }
    // Only process calls that returned 0 were counted, so the call that ends each query is not an
    // item.
    state.SetItemsProcessed(rows);
    state.counters["rows_per_query"] = static_cast<double>(rows) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PoolQuery)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    rastrc_configure("*=NONE");
    rastrc_set_output_enabled(0);
    benchmark::Initialize(&argc, argv);
    // Initialize() has already removed the options it knows, so whatever remains is unknown and
    // ends the program with status 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
