// vexquery's runs and where they are written: a --fail-if check that passes prints nothing (a cron job
// mails nothing) and one that fails prints what the SQL returned; --watch with --output writes the
// file anew for each run and a stop by SIGTERM leaves it whole; the metrics on a terminal are escaped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host/tools/hub/file_text.h"
#include "support/tool_run.h"

namespace {

namespace fs = std::filesystem;
using vextest::ToolRun;

fs::path workDir(const std::string& name) {
    fs::path dir = fs::path(VEX_TEST_WORK_DIR) / ("runs_" + name + "_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

TEST(VexqueryRuns, AFailIfCheckPrintsOnlyWhenItFails) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {{"--fail-if", "rows", "SELECT SYSID FROM VEXGBPCL WHERE CONSTAT = 'NONE'"}, 0, "", ""},
        {{"--fail-if", "rows", "SELECT SYSID, CONSTAT FROM VEXGBPCL WHERE CONSTAT <> 'ACTIVE'"},
         5,
         "SYSID CONSTAT\nSYSC  FAILPERS\n",
         "vexquery: the SQL returned 1 row (--fail-if rows)\n"},
        {{"--fail-if", "empty", "--format", "csv", "SELECT 1 AS A"}, 0, "", ""},
        {{"--fail-if", "empty", "--format", "csv", "SELECT 1 AS A WHERE 0"},
         5,
         "A\r\n",
         "vexquery: the SQL returned no rows (--fail-if empty)\n"},
        // A run that fails shows what came before its failure, the check aside.
        {{"--fail-if", "rows", "--format", "csv", "SELECT 7 AS A; SELECT * FROM NOSUCH"},
         1,
         "A\r\n7\r\n",
         "vexquery: no such table: NOSUCH\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "--demo");
        ToolRun run = vextest::runProgram(VEXQUERY, args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
    }
}

// Waits, bounded, for `ready` to hold; what is waited for is the tool's next run, not a speed.
template <typename Ready>
bool waitFor(Ready ready) {
    for (int i = 0; i < 3000; ++i) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// vexquery --watch 0.1 over `db`, writing its count of member nodes to `out`, as a process of the test's
// own: stopped by SIGTERM and reaped in stop(), or as the test goes, however it ends.
class WatchRun {
public:
    WatchRun(const fs::path& db, const fs::path& out) {
        pid_ = fork();
        if (pid_ == 0) {
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            execl(VEXQUERY, VEXQUERY, "--db", db.c_str(), "--watch", "0.1", "--format", "csv", "--no-header",
                  "--csv-line-end", "lf", "--output", out.c_str(), "SELECT count(*) FROM MEMBER_NODE", nullptr);
            _exit(127);
        }
    }
    ~WatchRun() {
        if (pid_ > 0) (void)stop();
    }
    WatchRun(const WatchRun&) = delete;
    WatchRun& operator=(const WatchRun&) = delete;

    bool started() const { return pid_ > 0; }
    // Stops the tool; its wait status, or -1 when it cannot be had.
    int stop() {
        kill(pid_, SIGTERM);
        int status = 0;
        if (waitpid(pid_, &status, 0) != pid_) status = -1;
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_ = -1;
};

TEST(VexqueryRuns, WatchWritesTheOutputAnewForEachRunAndAStopLeavesItWhole) {
    const fs::path dir = workDir("watch");
    const fs::path db = dir / "group.db";
    fs::copy_file(VEX_DEMO_DB, db);
    const fs::path out = dir / "nodes.txt";
    {
        std::ofstream old(out);
        old << "old\n";
    }
    ASSERT_EQ(chmod(out.c_str(), 0640), 0);
    WatchRun tool(db, out);
    ASSERT_TRUE(tool.started());
    auto content = [&] { return vextools::readFile(out.string()).value_or(""); };
    ASSERT_TRUE(waitFor([&] { return content() != "old\n"; })) << "the first run wrote nothing";
    const std::string before = content();
    // A row more, committed while the tool sleeps between runs: the next run's file counts it.
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &writer), SQLITE_OK);
    sqlite3_busy_timeout(writer, 10000);
    EXPECT_EQ(sqlite3_exec(writer, "INSERT INTO MEMBER_NODE VALUES ('ANOTHER:NODE')", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(writer);
    const std::string after = std::to_string(std::strtol(before.c_str(), nullptr, 10) + 1) + "\n";
    const bool second = waitFor([&] { return content() == after; });
    const int status = tool.stop();
    EXPECT_TRUE(second) << before << " then " << content();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(content(), after);
    struct stat info {};
    ASSERT_EQ(stat(out.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"group.db", "nodes.txt"}));
}

// A group file replaced between two runs of --watch (a new file renamed over it, as vexmkdb writes
// one) is the one the next run reads, not the file the tool opened first.
TEST(VexqueryRuns, WatchReadsAReplacedDatabaseAnew) {
    const fs::path dir = workDir("replaced");
    const fs::path db = dir / "group.db";
    fs::copy_file(VEX_DEMO_DB, db);
    const fs::path out = dir / "nodes.txt";
    WatchRun tool(db, out);
    ASSERT_TRUE(tool.started());
    auto content = [&] { return vextools::readFile(out.string()).value_or(""); };
    ASSERT_TRUE(waitFor([&] { return !content().empty(); })) << "the first run wrote nothing";
    const std::string before = content();
    const fs::path replacement = dir / "replacement.db";
    fs::copy_file(VEX_DEMO_DB, replacement);
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(replacement.c_str(), &writer), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(writer, "INSERT INTO MEMBER_NODE VALUES ('ANOTHER:NODE'), ('AND:ANOTHER')", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    sqlite3_close(writer);
    fs::rename(replacement, db);
    const std::string after = std::to_string(std::strtol(before.c_str(), nullptr, 10) + 2) + "\n";
    const bool replaced = waitFor([&] { return content() == after; });
    const int status = tool.stop();
    EXPECT_TRUE(replaced) << before << " then " << content();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The metrics on a terminal (a pseudo-terminal of the test's own) escape a control byte of a label
// value as every other form does; in a file they keep it, as the exposition format has it.
TEST(VexqueryRuns, MetricsOnATerminalAreEscaped) {
#ifndef VEX_HAVE_COLLECTORS_FILE
    GTEST_SKIP() << "no collectors file in this build";
#endif
    const fs::path dir = workDir("terminal");
    std::string script = vextools::readFile(VEX_DEMO_SCRIPT).value_or("");
    ASSERT_NE(script.find("DSNB_GBP1"), std::string::npos);
    for (std::size_t at = script.find("DSNB_GBP1"); at != std::string::npos; at = script.find("DSNB_GBP1", at))
        script.replace(at, 9, "DSNB\x1b[2J");
    const fs::path db = dir / "group.sql";
    { std::ofstream(db, std::ios::binary) << script; }
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) GTEST_SKIP() << "no pseudo-terminal here";
    const std::string terminal = ptsname(master);
    std::atomic<bool> done{false};
    ToolRun run;
    std::thread tool([&] {
        run = vextest::runProgram(VEXQUERY, {"--db", db.string(), "--format", "prometheus"}, "", terminal);
        done = true;
    });
    std::string shown;
    char buffer[4096];
    for (;;) {
        const bool finished = done.load();
        pollfd wait{master, POLLIN, 0};
        (void)poll(&wait, 1, 50);
        ssize_t got = 0;
        while ((wait.revents & POLLIN) != 0 && (got = read(master, buffer, sizeof buffer)) > 0) {
            shown.append(buffer, static_cast<std::size_t>(got));
            (void)poll(&wait, 1, 0);
        }
        if (finished) break;
    }
    tool.join();
    close(master);
    EXPECT_EQ(run.status, 0) << run.err;
    // A label value's control character is the replacement character in the exposition itself, on a
    // terminal as in a file: nothing of it reaches the terminal as a control.
    EXPECT_NE(shown.find("structure=\"DSNB\xEF\xBF\xBD[2J\""), std::string::npos) << shown.substr(0, 400);
    EXPECT_EQ(shown.find('\x1b'), std::string::npos);

    ToolRun file = vextest::runProgram(VEXQUERY, {"--db", db.string(), "--format", "prometheus"});
    EXPECT_EQ(file.status, 0) << file.err;
    EXPECT_NE(file.out.find("structure=\"DSNB\xEF\xBF\xBD[2J\""), std::string::npos);
    EXPECT_EQ(file.out.find('\x1b'), std::string::npos);
}

}  // namespace
