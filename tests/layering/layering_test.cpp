// The floor order of the tree: every folder stands on a floor, and a source includes only what its own
// unit holds or what stands on a lower floor.  The plug-ins include nothing of the host; the SQL
// service nothing above it; the member link's wire nothing of the data server or of either end; the
// agent nothing of the data server or of the hub's route, and the route nothing of the agent; the
// tools reach the route only through its module's entry point, which they load when a group names
// member agents (so that they link nothing of its transport); bench
// and fuzz nothing of the tests but their support library.  A folder that is on no floor fails the test too, so a new
// folder is placed here when it is made.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A unit: the folders it holds (each with what lies below it), and its floor.
struct Unit {
    const char* name;
    std::vector<const char*> folders;
    int floor;
};

// Lowest first.  Units on one floor do not include one another.
const std::vector<Unit>& units() {
    static const std::vector<Unit> kUnits = {
        {"plug-ins", {"frame", "sql", "util", "gbpool", "gbpconn", "cmake"}, 0},
        {"host common", {"host/common"}, 1},
        {"trace library", {"host/rastrc"}, 2},
        {"registration library", {"host/plugreg"}, 2},
        {"SQL service", {"host/sqlservice"}, 3},
        {"member link's wire", {"host/link/wire"}, 4},
        {"member agent", {"host/link/agent"}, 5},
        {"data server", {"host/dataserver"}, 5},
        {"hub's route to the agents", {"host/link/route"}, 6},
        {"path entries", {"host/hostbase", "host/hostreq"}, 6},
        {"virtual tables", {"host/vtab"}, 7},
        {"hub", {"host/tools/hub"}, 8},
        // The metrics run their collectors on a hub's guarded connection, and find their default file as
        // a hub finds its data.
        {"metrics", {"host/tools/metrics"}, 9},
        {"vexmkdb", {"host/tools/mkdb"}, 9},
        {"vexquery", {"host/tools/query"}, 10},
        {"vexexporter", {"host/tools/exporter"}, 10},
        {"test support", {"tests/support"}, 11},
        {"benchmarks", {"bench"}, 12},
        {"fuzz targets", {"fuzz"}, 12},
        {"tests", {"tests"}, 13},
    };
    return kUnits;
}

// Pairs that the floors alone would allow but that the design forbids: from, to.
struct Forbidden {
    const char* from;
    const char* to;
    const char* why;
};
const std::vector<Forbidden>& forbidden() {
    static const std::vector<Forbidden> kForbidden = {
        {"benchmarks", "tests", "bench links the test support library, nothing else of the tests"},
        {"fuzz targets", "tests", "a fuzz target links the test support library, nothing else of the tests"},
        {"hub's route to the agents", "member agent", "the two ends of the member link share the wire, nothing else"},
    };
    return kForbidden;
}

// Units that a unit above may reach through one header alone: the tools load the route as a module
// (vexroute.so) and see nothing of it but its entry point.
struct OnlyThrough {
    const char* to;
    const char* header;
    std::vector<const char*> from;
    const char* why;
};
const std::vector<OnlyThrough>& onlyThrough() {
    static const std::vector<OnlyThrough> kOnlyThrough = {
        {"hub's route to the agents",
         "host/link/route/route_module.h",
         {"hub", "metrics", "vexmkdb", "vexquery", "vexexporter"},
         "the tools load the route as a module: they include its entry point (route_module.h) alone"},
    };
    return kOnlyThrough;
}

// The unit of a path relative to the tree's root: the one whose folder is the longest prefix.
const Unit* unitOf(const std::string& path) {
    const Unit* best = nullptr;
    std::size_t bestLength = 0;
    for (const Unit& unit : units()) {
        for (const char* folder : unit.folders) {
            const std::string prefix = std::string(folder) + "/";
            if (path.starts_with(prefix) && prefix.size() > bestLength) {
                best = &unit;
                bestLength = prefix.size();
            }
        }
    }
    return best;
}

struct Include {
    std::string file;    // the including source, relative to the root
    int line;            // its line
    std::string target;  // the included file, relative to the root
};

// The quoted includes of `file` that name a file of the tree (generated and system headers are not
// the tree's): as the compiler finds them, beside the source first, then from the root, then (for
// tests and bench) from tests/.
std::vector<Include> includesOf(const fs::path& root, const std::string& file) {
    std::vector<Include> out;
    std::ifstream in(root / file);
    std::string text;
    for (int line = 1; std::getline(in, text); ++line) {
        const std::size_t at = text.find("#include \"");
        if (at == std::string::npos || text.find_first_not_of(" \t") != at) continue;
        const std::size_t begin = at + 10;
        const std::size_t end = text.find('"', begin);
        if (end == std::string::npos) continue;
        const std::string name = text.substr(begin, end - begin);
        for (const fs::path& base : {(root / file).parent_path(), root, root / "tests"}) {
            std::error_code failed;
            if (!fs::is_regular_file(base / name, failed)) continue;
            out.push_back({file, line, fs::relative(fs::weakly_canonical(base / name), root).generic_string()});
            break;
        }
    }
    return out;
}

std::vector<std::string> sources(const fs::path& root) {
    std::vector<std::string> out;
    for (const char* top : {"frame", "sql", "util", "gbpool", "gbpconn", "cmake", "host", "bench", "fuzz", "tests"}) {
        for (const auto& entry : fs::recursive_directory_iterator(root / top)) {
            const std::string extension = entry.path().extension().string();
            if (entry.is_regular_file() && (extension == ".cpp" || extension == ".h" || extension == ".in")) {
                out.push_back(fs::relative(entry.path(), root).generic_string());
            }
        }
    }
    return out;
}

// What is wrong with `include`, or nothing.
std::optional<std::string> climbs(const Include& include) {
    const Unit* from = unitOf(include.file);
    const Unit* to = unitOf(include.target);
    if (from == nullptr) return include.file + " is in no unit of the floor order";
    if (to == nullptr) return include.target + " is in no unit of the floor order";
    for (const Forbidden& rule : forbidden()) {
        if (from->name == std::string(rule.from) && to->name == std::string(rule.to)) return std::string(rule.why);
    }
    for (const OnlyThrough& rule : onlyThrough()) {
        if (to->name != std::string(rule.to) || include.target == rule.header) continue;
        for (const char* unit : rule.from) {
            if (from->name == std::string(unit)) return std::string(rule.why);
        }
    }
    if (from == to || to->floor < from->floor) return std::nullopt;
    return std::string(from->name) + " (floor " + std::to_string(from->floor) + ") includes " + to->name + " (floor " +
           std::to_string(to->floor) + ")";
}

TEST(Layering, EveryIncludeStandsOnALowerFloorOrItsOwnUnit) {
    const fs::path root = VEX_SOURCE_DIR;
    std::size_t checked = 0;
    for (const std::string& file : sources(root)) {
        for (const Include& include : includesOf(root, file)) {
            ++checked;
            if (auto why = climbs(include)) {
                ADD_FAILURE() << include.file << ":" << include.line << ": " << include.target << ": " << *why;
            }
        }
    }
    // The walk found the tree: an empty walk would pass whatever the includes were.
    EXPECT_GT(checked, 500u);
}

// The rule itself, on includes made up for it: each climbing kind is caught.
TEST(Layering, TheRuleRefusesEachKindOfClimb) {
    struct Case {
        Include include;
        bool refused;
    };
    const Case cases[] = {
        {{"frame/a.cpp", 1, "frame/b.h"}, false},
        {{"gbpool/a.cpp", 1, "frame/b.h"}, false},
        {{"frame/a.cpp", 1, "host/common/b.h"}, true},
        {{"host/sqlservice/a.cpp", 1, "host/dataserver/b.h"}, true},
        {{"host/dataserver/a.cpp", 1, "host/sqlservice/b.h"}, false},
        {{"host/tools/query/a.cpp", 1, "host/tools/exporter/b.h"}, true},
        {{"bench/a.cpp", 1, "tests/support/b.h"}, false},
        {{"bench/a.cpp", 1, "tests/link/b.h"}, true},
        {{"fuzz/a.cpp", 1, "tests/plugin/b.h"}, true},
        {{"host/newfolder/a.cpp", 1, "host/common/b.h"}, true},
        {{"host/link/wire/a.cpp", 1, "host/dataserver/b.h"}, true},
        {{"host/link/agent/a.cpp", 1, "host/dataserver/b.h"}, true},
        {{"host/link/agent/a.cpp", 1, "host/link/route/b.h"}, true},
        {{"host/link/route/a.cpp", 1, "host/link/agent/b.h"}, true},
        {{"host/link/agent/a.cpp", 1, "host/link/wire/b.h"}, false},
        {{"host/link/route/a.cpp", 1, "host/dataserver/b.h"}, false},
        {{"host/sqlservice/a.cpp", 1, "host/link/wire/b.h"}, true},
        {{"host/tools/hub/a.cpp", 1, "host/link/route/route_module.h"}, false},
        {{"host/tools/hub/a.cpp", 1, "host/link/route/member_route_grpc.h"}, true},
        {{"host/tools/query/a.cpp", 1, "host/link/route/member_route_grpc.h"}, true},
        {{"tests/link/a.cpp", 1, "host/link/route/member_route_grpc.h"}, false},
        {{"bench/a.cpp", 1, "host/link/route/member_route_grpc.h"}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(climbs(c.include).has_value(), c.refused) << c.include.file << " -> " << c.include.target;
    }
}

}  // namespace
