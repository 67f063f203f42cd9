// vex_compare: the group tables side by side with what a user would write instead.
//
// Usage: vex_compare [--rounds N]
//
// For the pool and the connection table at members {1, 4, 16, 32} x structures {10, 80}, in one
// process, it builds the group, checks that every variant produces the same rows (table_comparison.h),
// then times the variants interleaved in N rounds (9 unless told) and prints their medians: the whole
// pass through the SQLite host, the plug-in's own pass on the in-memory host, SQLite's GROUP BY of the
// same member rows, the merge alone and the plain copy of the member rows; heap allocations per pass
// and per process call after the first; the nanoseconds per row handed over after the first call.
// The last two lines, one per table at the largest size, are for scripts:
//   ratio TABLE MxS plugin/groupby=R1 merge/copy=R2 host/groupby=R3 allocs/call=N
// Exit status 0, 1 when a check failed, 2 for a bad command line.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/table_comparison.h"
#include "host/dataserver/data_server.h"
#include "host/dataserver/data_server_testing.h"
#include "host/dataserver/host_request.h"
#include "host/dataserver/plugin_loader.h"
#include "host/rastrc/rastrc.h"

namespace {

using vexbench::GroupSize;
using vexbench::PassFigures;
using vexbench::TableComparison;
using vexbench::TableKind;

constexpr int kMembers[] = {1, 4, 16, 32};
constexpr int kStructures[] = {10, 80};
constexpr double kTargetNsPerSample = 1e6;  // a sample repeats a short variant until it lasts about 1 ms

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The medians of one table at one size.
struct SizeFigures {
    GroupSize size{};
    int memberRows = 0;
    int keys = 0;
    double hostUs = 0, pluginUs = 0, groupByUs = 0, mergeUs = 0, copyUs = 0;
    double hostLaterNsPerRow = 0, pluginLaterNsPerRow = 0;
    double hostPassAllocations = 0, pluginPassAllocations = 0;
    double hostAllocationsPerCall = 0, pluginAllocationsPerCall = 0;
};

double perRow(const PassFigures& pass) {
    return pass.rows > 1 ? static_cast<double>(pass.laterCallsNs) / static_cast<double>(pass.rows - 1) : 0;
}
double perCall(const PassFigures& pass) {
    return pass.laterCalls > 0 ? static_cast<double>(pass.laterCallAllocations) / static_cast<double>(pass.laterCalls)
                               : 0;
}
int repeatsFor(int64_t ns) {
    return static_cast<int>(
        std::clamp(std::ceil(kTargetNsPerSample / std::max<double>(static_cast<double>(ns), 1)), 1.0, 100000.0));
}

// Times the five variants of one comparison, interleaved, `rounds` times; false when a check fails.
bool measure(TableComparison& comparison, int rounds, SizeFigures* out) {
    std::string failure = comparison.check();
    if (!failure.empty()) {
        std::printf("check failed: %dx%d: %s\n", out->size.members, out->size.structures, failure.c_str());
        return false;
    }
    // A warm pass of each for the allocation counts and the number of repeats per sample.
    PassFigures host = comparison.hostPass(false);
    PassFigures plugin = comparison.pluginPass(false);
    out->hostPassAllocations = static_cast<double>(host.passAllocations);
    out->pluginPassAllocations = static_cast<double>(plugin.passAllocations);
    out->hostAllocationsPerCall = perCall(host);
    out->pluginAllocationsPerCall = perCall(plugin);
    const int hostRepeats = repeatsFor(host.totalNs);
    const int pluginRepeats = repeatsFor(plugin.totalNs);
    const int groupByRepeats = repeatsFor(comparison.groupBy());
    const int mergeRepeats = repeatsFor(comparison.merge());
    const int copyRepeats = repeatsFor(comparison.copy());

    std::vector<double> hostUs, pluginUs, groupByUs, mergeUs, copyUs, hostNsPerRow, pluginNsPerRow;
    // One sample of a pass: its time per pass and its nanoseconds per row after the first call.
    auto samplePasses = [](int repeats, auto pass, std::vector<double>* us, std::vector<double>* nsPerRow) {
        double total = 0, rows = 0;
        for (int i = 0; i < repeats; ++i) {
            PassFigures figures = pass();
            total += static_cast<double>(figures.totalNs);
            rows += perRow(figures);
        }
        us->push_back(total / repeats / 1e3);
        nsPerRow->push_back(rows / repeats);
    };
    // One sample of a variant that times itself.
    auto sample = [](int repeats, auto run, std::vector<double>* us) {
        double total = 0;
        for (int i = 0; i < repeats; ++i) total += static_cast<double>(run());
        us->push_back(total / repeats / 1e3);
    };
    for (int round = 0; round < rounds; ++round) {
        for (int step = 0; step < 5; ++step) {
            switch ((round + step) % 5) {  // each round starts with another variant
                case 0:
                    samplePasses(
                        hostRepeats, [&] { return comparison.hostPass(false); }, &hostUs, &hostNsPerRow);
                    break;
                case 1:
                    samplePasses(
                        pluginRepeats, [&] { return comparison.pluginPass(false); }, &pluginUs, &pluginNsPerRow);
                    break;
                case 2:
                    sample(
                        groupByRepeats, [&] { return comparison.groupBy(); }, &groupByUs);
                    break;
                case 3:
                    sample(
                        mergeRepeats, [&] { return comparison.merge(); }, &mergeUs);
                    break;
                default:
                    sample(
                        copyRepeats, [&] { return comparison.copy(); }, &copyUs);
                    break;
            }
        }
    }
    out->hostUs = median(hostUs);
    out->pluginUs = median(pluginUs);
    out->groupByUs = median(groupByUs);
    out->mergeUs = median(mergeUs);
    out->copyUs = median(copyUs);
    out->hostLaterNsPerRow = median(hostNsPerRow);
    out->pluginLaterNsPerRow = median(pluginNsPerRow);
    return true;
}

double ratio(double a, double b) {
    return b > 0 ? a / b : 0;
}

// An allocation count: whole when it is, else to two decimals.
std::string count(double value) {
    char text[32];
    if (value == std::floor(value)) {
        std::snprintf(text, sizeof text, "%.0f", value);
    } else {
        std::snprintf(text, sizeof text, "%.2f", value);
    }
    return text;
}

void printHeader(const char* table, int rounds) {
    std::printf(
        "\n%s table: medians of %d rounds; times in microseconds per pass; allocations per pass and per "
        "process call after the first; ns per row handed over after the first call\n",
        table, rounds);
    std::printf("%-6s %6s %5s %11s %11s %11s %11s %9s %8s %8s %8s %8s %8s %8s %8s %8s %8s\n", "size", "rows", "keys",
                "host", "plugin", "groupby", "merge", "copy", "plug/gb", "mrg/copy", "host/gb", "hostA/p", "plugA/p",
                "hostA/c", "plugA/c", "hostns/r", "plugns/r");
}

void printSize(const SizeFigures& f) {
    char size[16];
    std::snprintf(size, sizeof size, "%dx%d", f.size.members, f.size.structures);
    std::printf("%-6s %6d %5d %11.1f %11.1f %11.1f %11.1f %9.2f %8.2f %8.2f %8.2f %8s %8s %8s %8s %8.1f %8.1f\n", size,
                f.memberRows, f.keys, f.hostUs, f.pluginUs, f.groupByUs, f.mergeUs, f.copyUs,
                ratio(f.pluginUs, f.groupByUs), ratio(f.mergeUs, f.copyUs), ratio(f.hostUs, f.groupByUs),
                count(f.hostPassAllocations).c_str(), count(f.pluginPassAllocations).c_str(),
                count(f.hostAllocationsPerCall).c_str(), count(f.pluginAllocationsPerCall).c_str(), f.hostLaterNsPerRow,
                f.pluginLaterNsPerRow);
    std::fflush(stdout);
}

// The SQLite host's cost over the in-memory host's, split by a straight line through the two sizes of
// each member count: so much per statement (the node-status statement and one per member), so much per
// row fetched (member rows and node-status rows).
void printHostCosts(const char* table, const std::vector<SizeFigures>& sizes) {
    for (std::size_t i = 0; i + 1 < sizes.size(); i += 2) {
        const SizeFigures& small = sizes[i];
        const SizeFigures& large = sizes[i + 1];
        const int members = small.size.members;
        const double smallRows = small.memberRows + members;
        const double largeRows = large.memberRows + members;
        const double smallExtra = (small.hostUs - small.pluginUs) * 1e3;
        const double largeExtra = (large.hostUs - large.pluginUs) * 1e3;
        const double perRowNs = (largeExtra - smallExtra) / (largeRows - smallRows);
        const double perStatementUs = (smallExtra - smallRows * perRowNs) / (members + 1) / 1e3;
        std::printf("%s host over in-memory host at %d members: %.1f us per statement, %.0f ns per row fetched\n",
                    table, members, perStatementUs, perRowNs);
    }
}

std::string readText(const char* path) {
    std::string text;
    if (std::FILE* file = std::fopen(path, "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
        std::fclose(file);
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 9;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc && std::atoi(argv[i + 1]) > 0) {
            rounds = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: vex_compare [--rounds N]\n");
            return 2;
        }
    }
    rastrc_configure("*=NONE");
    rastrc_set_output_enabled(0);
    const auto began = std::chrono::steady_clock::now();
    const std::string schema = readText(VEX_SOURCE_DIR "/data/group_schema.sql");
    if (schema.empty()) {
        std::printf("cannot read %s\n", VEX_SOURCE_DIR "/data/group_schema.sql");
        return 1;
    }

    struct TableRun {
        TableKind kind;
        const char* name;
        const vexhost::TableLayout& layout;
        SizeFigures largest{};
    };
    TableRun tables[] = {{TableKind::kPool, "pool", vexhost::poolTableLayout()},
                         {TableKind::kConn, "conn", vexhost::connectionTableLayout()}};
    for (TableRun& table : tables) {
        std::string error;
        auto plugin =
            vexhost::Plugin::load(std::string(VEX_PLUGIN_DIR) + "/" + table.layout.library, table.layout.table, &error);
        if (plugin == nullptr) {
            std::printf("%s\n", error.c_str());
            return 1;
        }
        printHeader(table.name, rounds);
        std::vector<SizeFigures> sizes;
        for (int members : kMembers) {
            for (int structures : kStructures) {
                TableComparison comparison(table.kind, GroupSize{members, structures}, schema, entryOf(*plugin),
                                           table.layout);
                if (!comparison.setupError().empty()) {
                    std::printf("cannot build the group: %s\n", comparison.setupError().c_str());
                    return 1;
                }
                SizeFigures figures;
                figures.size = comparison.group().size;
                figures.memberRows = comparison.group().memberRowCount;
                figures.keys = comparison.group().keyCount;
                if (!measure(comparison, rounds, &figures)) return 1;
                printSize(figures);
                sizes.push_back(figures);
            }
        }
        printHostCosts(table.name, sizes);
        table.largest = sizes.back();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::printf("\nchecked and timed in %.1f s\n", seconds);
    for (const TableRun& table : tables) {
        const SizeFigures& f = table.largest;
        std::printf("ratio %s %dx%d plugin/groupby=%.2f merge/copy=%.2f host/groupby=%.2f allocs/call=%s\n", table.name,
                    f.size.members, f.size.structures, ratio(f.pluginUs, f.groupByUs), ratio(f.mergeUs, f.copyUs),
                    ratio(f.hostUs, f.groupByUs), count(f.pluginAllocationsPerCall).c_str());
    }
    return 0;
}
