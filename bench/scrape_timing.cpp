/*
 * Generates group databases as one SQL script each, runs a caller's measure over them and times
 * variants of a pass. measureGroups owns the temporary folder: it hands it to each measure and
 * removes it at the end, so nothing in it may be needed afterwards. A measure would typically call
 * timeInRounds, which does not depend on the files.
 */
#include "scrape_timing.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "host/tools/hub/file_text.h"

namespace vexbench {

namespace {

// `prefix` and the last two digits of `n`, as the demonstration group names its systems and structures.
std::string numbered(const char* prefix, int n) {
    // Two digits keep the names the same length, but numbers 100 apart give the same name: 5 and
    // 105 both give SYS05.
    char text[32];
    std::snprintf(text, sizeof text, "%s%02d", prefix, n % 100);
    return std::string(text);
}

// Takes its own copy to sort, and needs at least one value. With an even count it gives the upper
// of the two middle values: 1, 2, 3, 9 gives 3.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A group database file at `path` of `size`; false, with the database's error in `error`, when it could
// not be written whole.
bool makeGroup(const std::filesystem::path& path, GroupSize size, std::string* error) {
    const std::optional<std::string> schema = vextools::readFile(VEX_GROUP_SCHEMA);
    if (!schema) {
        *error = std::string("cannot read the group schema ") + VEX_GROUP_SCHEMA;
        return false;
    }
    // One transaction around all the inserts spares SQLite a commit for each row.
    std::string sql = *schema + "BEGIN;";
    for (int m = 0; m < size.members; ++m) {
        const std::string sys = numbered("SYS", m);
        const std::string node = numbered("RQL", m) + ":" + sys + ":RQL";
        const std::string origin = "MZRQL:" + numbered("RQL", m) + ":" + sys;
        sql += "INSERT INTO W9SRV_INODESTS VALUES ('" + node + "','" + origin + "','V','Y','RQ','V510','h');";
        sql += "INSERT INTO MEMBER_NODE VALUES ('" + node + "');";
        for (int s = 0; s < size.structures; ++s) {
            const std::string structure = numbered("DSNL_GBP", s);
            sql += "INSERT INTO VEX_LGB_POOL VALUES ('" + node + "','" + origin + "'," + std::to_string(1000 + m) +
                   ",900,90,5,60,4096,1024,8192," + std::to_string(size.members) + ",'" + sys + "','" + structure +
                   "','DSNL','1261222145500000','ACTIVE','CACHE','DSNL');";
            // Connections grow with the square of the members: 3 members and 2 structures give 3 x
            // 2 = 6 pool rows and 6 x 3 = 18 connection rows.
            for (int c = 0; c < size.members; ++c) {
                sql += "INSERT INTO VEX_LGBP_CONN VALUES ('" + node + "','" + origin + "','1261222145500000','" +
                       numbered("SYS", c) + "','ACTIVE','" + structure + "','DSNL','DSNL','CF01','JOB','RQ','DSNL');";
            }
        }
    }
    sql += "COMMIT;";
    // A file left at this path would already hold the schema's tables and rows, so the script has
    // to start from none.
    std::filesystem::remove(path);
    sqlite3* db = nullptr;
    bool written = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
                   sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    // The message must be copied before the close, which frees the handle it belongs to.
    if (!written) *error = sqlite3_errmsg(db);  // a handle even when the open failed, unless out of memory
    sqlite3_close(db);
    return written;
}

}  // namespace

bool measureGroups(const std::string& program, const std::vector<GroupSize>& sizes, const GroupMeasure& measure) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / (program + "_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    bool ok = measure("demo", VEX_DEMO_DB, dir);
    for (std::size_t i = 0; ok && i < sizes.size(); ++i) {
        const std::string label = std::to_string(sizes[i].members) + "x" + std::to_string(sizes[i].structures);
        const std::filesystem::path path = dir / ("group_" + label + ".db");
        std::string error;
        if (!makeGroup(path, sizes[i], &error)) {
            std::printf("check failed: %s: %s\n", label.c_str(), error.c_str());
            ok = false;
        } else {
            ok = measure(label, path.string(), dir);
        }
    }
    std::filesystem::remove_all(dir);
    return ok;
}

int roundsArgument(int argc, char** argv, int fallback) {
    int rounds = fallback;
    // The loop stops one short of the end because the value is read from the next argument, so a
    // trailing --rounds is ignored. The last of several wins, and text that is no number counts as
    // 0 and becomes 1.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
    }
    return rounds;
}

bool timeInRounds(const std::vector<std::function<bool()>>& variants, int rounds, std::vector<double>* medians) {
    using Clock = std::chrono::steady_clock;
    if (rounds < 1 || variants.empty()) return false;  // no median to give
    if (!std::all_of(variants.begin(), variants.end(), [](const auto& variant) { return variant(); })) return false;
    const std::size_t count = variants.size();
    std::vector<std::vector<double>> times(count);
    for (int r = 0; r < rounds; ++r) {
        for (std::size_t k = 0; k < count; ++k) {
            // Each round starts one variant further on: three variants run as 0 1 2, then 1 2 0,
            // then 2 0 1. Times are stored by variant, not by position.
            const std::size_t variant = (k + static_cast<std::size_t>(r)) % count;
            auto start = Clock::now();
            bool ok = variants[variant]();
            double micros = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
            if (!ok) return false;
            times[variant].push_back(micros);
        }
    }
    // The caller's vector is touched only here, after every run has succeeded.
    medians->clear();
    for (const std::vector<double>& each : times) medians->push_back(median(each));
    return true;
}

}  // namespace vexbench
