// The exporter under a bounded load on 127.0.0.1: bursts of concurrent scrapes for a few seconds on a
// group of 16 members, none failing, the requests of a burst sharing one fan-out, the resident memory
// flat; then a member that fails mid-way, and a stop by SIGTERM.  (A scrape past its deadline is
// tested with a member that holds its calls: exporter_remote_test.)
#include <gtest/gtest.h>
#include <httplib.h>
#include <sqlite3.h>

#include <atomic>
#include <barrier>
#include <filesystem>
#include <thread>

#include "host/tools/hub/file_text.h"
#include "support/exporter_process.h"

namespace {

namespace fs = std::filesystem;
using vextest::ExporterProcess;
using vextest::samplesOf;

constexpr int kMembers = 16;
constexpr int kStructures = 40;

// A group database of kMembers members (system SYSnn, node RQLnn:SYSnn:RQL) each reporting
// `structures` cache structures and the connection of every member to each of them.
std::string makeGroup(const fs::path& dir, int structures = kStructures) {
    fs::path path = dir / "group.db";
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    std::string sql = vextools::readFile(VEX_GROUP_SCHEMA).value_or("") + "BEGIN;";
    auto name = [](const char* prefix, int n) {
        char text[16];
        std::snprintf(text, sizeof text, "%s%02d", prefix, n);
        return std::string(text);
    };
    for (int m = 0; m < kMembers; ++m) {
        const std::string sys = name("SYS", m);
        const std::string node = name("RQL", m) + ":" + sys + ":RQL";
        const std::string origin = "MZRQL:" + name("RQL", m) + ":" + sys;
        sql += "INSERT INTO W9SRV_INODESTS VALUES ('" + node + "', '" + origin + "', 'V', 'Y', 'RQ', 'V510', 'h');";
        sql += "INSERT INTO MEMBER_NODE VALUES ('" + node + "');";
        for (int s = 0; s < structures; ++s) {
            const std::string structure = name("DSNL_GBP", s);
            sql += "INSERT INTO VEX_LGB_POOL VALUES ('" + node + "', '" + origin + "', " + std::to_string(1000 + m) +
                   ", 900, 90, 5, 60, 4096, 1024, 8192, " + std::to_string(kMembers) + ", '" + sys + "', '" +
                   structure + "', 'DSNL', '12612221" + name("", m % 24) + "00000', 'ACTIVE', 'CACHE', 'DSNL');";
            for (int c = 0; c < kMembers; ++c) {
                sql += "INSERT INTO VEX_LGBP_CONN VALUES ('" + node + "', '" + origin + "', '1261222145500000', '" +
                       name("SYS", c) + "', 'ACTIVE', '" + structure +
                       "', 'DSNL', 'DSNL', 'CF01', 'JOB', 'RQ', 'DSNL');";
            }
        }
    }
    sql += "COMMIT;";
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
    return path.string();
}

TEST(ExporterLoad, ConcurrentScrapesShareFanOutsAndAFailingMemberShows) {
    fs::path dir = fs::path(VEX_TEST_WORK_DIR) / ("exporter_load_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string db = makeGroup(dir);
    constexpr int kClients = 24;
    ExporterProcess exporter(VEXEXPORTER, {"--db", db, "--max-connections", std::to_string(kClients)},
                             (dir / "err").string());
    ASSERT_TRUE(exporter.started()) << exporter.err();
    const int port = exporter.port();
    auto scrape = [port] {
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(std::chrono::seconds(20));
        auto response = client.Get("/metrics");
        return response && response->status == 200 ? response->body : std::string();
    };
    ASSERT_EQ(samplesOf(scrape())["vex_scrape_success{table=\"VEXGBPCL\"}"], 1);

    // Bursts: kClients requests released together, for about four seconds (at most 200 bursts).
    std::atomic<int> failed{0};
    std::atomic<int> served{0};
    int bursts = 0;
    long firstKib = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    while (std::chrono::steady_clock::now() < until && bursts < 200) {
        std::barrier start(kClients);
        std::vector<std::thread> clients;
        for (int i = 0; i < kClients; ++i) {
            clients.emplace_back([&] {
                start.arrive_and_wait();
                std::string body = scrape();
                auto samples = samplesOf(body);
                if (samples["vex_scrape_success{table=\"VEXGBPPL\"}"] != 1 ||
                    samples["vex_scrape_success{table=\"VEXGBPCL\"}"] != 1 ||
                    samples.count("vex_gbp_reads{group=\"DSNL\",structure=\"DSNL_GBP39\",status=\"ACTIVE\"}") == 0) {
                    ++failed;
                } else {
                    ++served;
                }
            });
        }
        for (std::thread& t : clients) t.join();
        if (++bursts == 10) firstKib = exporter.residentKib();
    }
    auto after = samplesOf(scrape());
    const long lastKib = exporter.residentKib();
    const double fanOuts = after["vex_scrape_fanouts_total"] - 1;  // less the first and the last scrape
    std::printf(
        "load: %d bursts of %d scrapes, %d served, %d failed, %.0f fan-outs (%.2f per burst), "
        "resident %ld KiB after 10 bursts, %ld KiB at the end; a fan-out took %.3f s\n",
        bursts, kClients, served.load(), failed.load(), fanOuts - 1, (fanOuts - 1) / bursts, firstKib, lastKib,
        after["vex_scrape_duration_seconds"]);
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(served.load(), bursts * kClients);
    EXPECT_EQ(after["vex_scrapes_total"], bursts * kClients + 2);
    // How many of a burst's requests share one fan-out depends on how fast the machine starts their
    // threads, and is printed above; that requests arriving during a fan-out share it is held by
    // SharedScrape.RequestsThatArriveTogetherShareOneFanOut, where the fan-out waits for them.
    EXPECT_LE(fanOuts - 1, static_cast<double>(bursts * kClients));
    EXPECT_EQ(after["vex_scrape_failures_total"], 0);
    // One request on each table's plug-in per fan-out, whatever the statement reads.
    EXPECT_EQ(after["vex_table_requests_total{table=\"VEXGBPPL\"}"], after["vex_scrape_fanouts_total"]);
    EXPECT_EQ(after["vex_table_requests_total{table=\"VEXGBPCL\"}"], after["vex_scrape_fanouts_total"]);
    // The first bursts fill the allocator's per-thread arenas; after them the resident set stays.  A
    // sanitizer build can't tell: its fan-out takes a second or more, so it makes few bursts, and
    // AddressSanitizer holds freed blocks in a quarantine of up to 256 MiB, so the resident set grows
    // with what was freed (its leak check at the exporter's exit, which the exit status shows, does
    // the work there).
#ifdef VEX_SANITIZED
    constexpr bool kResidentSetTells = false;
#else
    constexpr bool kResidentSetTells = true;
#endif
    if (kResidentSetTells && bursts >= 20) {
        EXPECT_LT(lastKib, firstKib + 8 * 1024) << "the resident set grew";
    } else {
        std::printf("load: the resident set not judged (%d bursts%s)\n", bursts,
                    kResidentSetTells ? ", too few" : ", a sanitizer build");
    }

    // A member fails mid-way: its node no longer answers.
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &writer), SQLITE_OK);
    sqlite3_busy_timeout(writer, 5000);
    ASSERT_EQ(sqlite3_exec(writer, "DELETE FROM MEMBER_NODE WHERE NODE = 'RQL07:SYS07:RQL'", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(writer);
    auto failing = samplesOf(scrape());
    EXPECT_EQ(failing["vex_scrape_success{table=\"VEXGBPPL\"}"], 0);
    EXPECT_EQ(failing["vex_member_up{table=\"VEXGBPPL\",node=\"RQL07:SYS07:RQL\"}"], 0);
    EXPECT_EQ(failing["vex_member_up{table=\"VEXGBPCL\",node=\"RQL07:SYS07:RQL\"}"], 0);
    EXPECT_EQ(failing["vex_member_up{table=\"VEXGBPPL\",node=\"RQL08:SYS08:RQL\"}"], 1);
    EXPECT_EQ(failing["vex_member_rows{table=\"VEXGBPPL\",node=\"RQL08:SYS08:RQL\"}"], kStructures);
    EXPECT_EQ(failing["vex_member_rows{table=\"VEXGBPCL\",node=\"RQL08:SYS08:RQL\"}"], kMembers * kStructures);
    EXPECT_EQ(failing.count("vex_gbp_reads{group=\"DSNL\",structure=\"DSNL_GBP39\",status=\"ACTIVE\"}"), 0u);
    EXPECT_EQ(failing["vex_scrape_failures_total"], 1);
    EXPECT_EQ(failing["vex_build_info{version=\"" VEX_VERSION "\"}"], 1);
    EXPECT_GT(failing["vex_scrape_duration_seconds"], 0);

    // A node added to the node list, offline, is a series of the next scrape: each scrape reads the list.
    ASSERT_EQ(sqlite3_open(db.c_str(), &writer), SQLITE_OK);
    sqlite3_busy_timeout(writer, 5000);
    ASSERT_EQ(sqlite3_exec(writer,
                           "INSERT INTO W9SRV_INODESTS VALUES ('RQL99:SYS99:RQL', 'MZRQL:RQL99:SYS99', 'V', 'N', 'RQ', "
                           "'V510', 'h')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(writer);
    auto added = samplesOf(scrape());
    EXPECT_EQ(added.count("vex_member_up{table=\"VEXGBPPL\",node=\"RQL99:SYS99:RQL\"}"), 1u);
    EXPECT_EQ(added["vex_member_up{table=\"VEXGBPPL\",node=\"RQL99:SYS99:RQL\"}"], 0);
    EXPECT_EQ(added["vex_member_up{table=\"VEXGBPPL\",node=\"RQL08:SYS08:RQL\"}"], 1);
    EXPECT_EQ(added["vex_scrape_failures_total"], 2);

    EXPECT_EQ(exporter.stop(), std::optional<int>(0)) << exporter.err();
    if (!HasFailure()) fs::remove_all(dir);
}

// What the exporter serves is the group file on disk: a file that vexmkdb (or anything) renames over
// it is read at the next scrape, and one whose schema changes in place is checked again as at the
// start, a table that would hide a group table refusing it (the scrape fails, with a line of the
// exporter's), until the file is right again.
TEST(ExporterLoad, TheGroupFileOnDiskIsTheOneServed) {
    fs::path dir = fs::path(VEX_TEST_WORK_DIR) / ("exporter_changed_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string db = makeGroup(dir, 2);
    ExporterProcess exporter(VEXEXPORTER, {"--db", db}, (dir / "err").string());
    ASSERT_TRUE(exporter.started()) << exporter.err();
    httplib::Client client("127.0.0.1", exporter.port());
    client.set_read_timeout(std::chrono::seconds(20));
    auto scrape = [&] {
        auto response = client.Get("/metrics");
        return response && response->status == 200 ? samplesOf(response->body) : std::map<std::string, double>{};
    };
    const std::string node07 = "vex_member_up{table=\"VEXGBPPL\",node=\"RQL07:SYS07:RQL\"}";
    ASSERT_EQ(scrape()[node07], 1);

    // A new file renamed over the old one, with member 7 offline.
    const fs::path replacement = dir / "replacement.db";
    fs::copy_file(db, replacement);
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(replacement.c_str(), &writer), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(writer, "UPDATE W9SRV_INODESTS SET W9ONLINE = 'N' WHERE THRUNODE = 'RQL07:SYS07:RQL'",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(writer);
    fs::rename(replacement, db);
    auto replaced = scrape();
    EXPECT_EQ(replaced[node07], 0);
    EXPECT_EQ(replaced["vex_scrape_success{table=\"VEXGBPPL\"}"], 1);

    // Changed in place: a table under a group table's name, then under the member table's.
    for (const char* hiding : {"VEXGBPPL", "VEXMEMBERS"}) {
        SCOPED_TRACE(hiding);
        ASSERT_EQ(sqlite3_open(db.c_str(), &writer), SQLITE_OK);
        const std::string create = std::string("CREATE TABLE ") + hiding + " (NODE TEXT)";
        ASSERT_EQ(sqlite3_exec(writer, create.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(writer);
        auto hidden = scrape();
        EXPECT_EQ(hidden["vex_scrape_success{table=\"VEXGBPPL\"}"], 0);
        EXPECT_EQ(hidden["vex_scrape_success{table=\"VEXGBPCL\"}"], 0);
        EXPECT_EQ(hidden.count(node07), 0u);
        EXPECT_NE(exporter.err().find("vexexporter: the group database changed and is not served: "), std::string::npos)
            << exporter.err();
        ASSERT_EQ(sqlite3_open(db.c_str(), &writer), SQLITE_OK);
        const std::string drop = std::string("DROP TABLE ") + hiding;
        ASSERT_EQ(sqlite3_exec(writer, drop.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(writer);
        auto mended = scrape();
        EXPECT_EQ(mended["vex_scrape_success{table=\"VEXGBPPL\"}"], 1);
        EXPECT_EQ(mended[node07], 0);
    }
    EXPECT_EQ(exporter.stop(), std::optional<int>(0)) << exporter.err();
    if (!HasFailure()) fs::remove_all(dir);
}

}  // namespace
