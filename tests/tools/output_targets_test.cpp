// What the tools' outputs (vexquery --output, vexmkdb's OUTPUT) do with what is already at the name: a
// regular file is replaced whole and keeps its mode and owner; a FIFO or a character device is written
// into and stays what it was; a directory is refused; a link keeps pointing at the file it names.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host/tools/hub/file_text.h"
#include "host/tools/hub/output_file.h"
#include "support/tool_run.h"

namespace {

namespace fs = std::filesystem;
using vextest::ToolRun;

fs::path workDir(const std::string& name) {
    fs::path dir = fs::path(VEX_TEST_WORK_DIR) / ("targets_" + name + "_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

std::vector<std::string> namesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Each tool's command line that writes to `target`, and what standard output would hold instead.
struct Writer {
    const char* name;
    std::vector<std::string> (*args)(const std::string& target);
};
constexpr Writer kWriters[] = {
    {"vexquery",
     [](const std::string& target) -> std::vector<std::string> {
         return {VEXQUERY, "--demo", "--format", "csv", "--output", target, "SELECT 1 AS ONE, 'x' AS X"};
     }},
    {"vexmkdb",
     [](const std::string& target) -> std::vector<std::string> {
         return {VEXMKDB, target};
     }},
};

ToolRun runWriter(const Writer& writer, const std::string& target) {
    std::vector<std::string> args = writer.args(target);
    const std::string program = args.front();
    args.erase(args.begin());
    return vextest::runProgram(program.c_str(), args);
}

void writeText(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary);
    out << text;
}

TEST(OutputTargets, AReplacedFileKeepsItsModeAndOwner) {
    for (const Writer& writer : kWriters) {
        SCOPED_TRACE(writer.name);
        const fs::path dir = workDir(std::string("mode_") + writer.name);
        const fs::path file = dir / "out";
        writeText(file, "old\n");
        ASSERT_EQ(chmod(file.c_str(), 0600), 0);
        const bool root = geteuid() == 0;
        if (root) {
            ASSERT_EQ(chown(file.c_str(), 12345, 23456), 0);
        }
        ToolRun run = runWriter(writer, file.string());
        ASSERT_EQ(run.status, 0) << run.err;
        struct stat after {};
        ASSERT_EQ(stat(file.c_str(), &after), 0);
        EXPECT_TRUE(S_ISREG(after.st_mode));
        EXPECT_EQ(after.st_mode & 07777, 0600u);
        if (root) {
            EXPECT_EQ(after.st_uid, 12345u);
            EXPECT_EQ(after.st_gid, 23456u);
        }
        EXPECT_NE(vextools::readFile(file.string()).value_or("old\n"), "old\n");
        EXPECT_EQ(namesIn(dir), std::vector<std::string>{"out"});
    }
}

// A FIFO is written into, as a shell's redirection writes: the reader gets the output, and the FIFO is
// still there, a FIFO.
TEST(OutputTargets, AFifoIsWrittenIntoAndStaysAFifo) {
    for (const Writer& writer : kWriters) {
        SCOPED_TRACE(writer.name);
        const fs::path dir = workDir(std::string("fifo_") + writer.name);
        const fs::path fifo = dir / "pipe";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        // The reader is open before the tool starts, so that the tool's open does not wait for one.
        int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        std::atomic<bool> done{false};
        ToolRun run;
        std::thread tool([&] {
            run = runWriter(writer, fifo.string());
            done = true;
        });
        std::string received;
        char buffer[65536];
        for (;;) {
            const bool finished = done.load();
            pollfd wait{reader, POLLIN, 0};
            (void)poll(&wait, 1, 50);
            ssize_t got = 0;
            while ((got = read(reader, buffer, sizeof buffer)) > 0)
                received.append(buffer, static_cast<std::size_t>(got));
            if (finished) break;
        }
        tool.join();
        close(reader);
        ASSERT_EQ(run.status, 0) << run.err;
        struct stat after {};
        ASSERT_EQ(lstat(fifo.c_str(), &after), 0);
        EXPECT_TRUE(S_ISFIFO(after.st_mode));
        EXPECT_EQ(namesIn(dir), std::vector<std::string>{"pipe"});
        if (std::string(writer.name) == "vexquery") {
            EXPECT_EQ(received, "ONE,X\r\n1,x\r\n");
        } else {
            EXPECT_TRUE(received.starts_with(std::string("SQLite format 3\0", 16))) << received.size();
        }
    }
}

// A character device made for the test in its own directory (the null device's numbers: what is
// written goes nowhere) stays a device, and nothing is left beside it.
TEST(OutputTargets, ACharacterDeviceIsWrittenIntoAndStaysADevice) {
    for (const Writer& writer : kWriters) {
        SCOPED_TRACE(writer.name);
        const fs::path dir = workDir(std::string("device_") + writer.name);
        const fs::path device = dir / "sink";
        if (mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) GTEST_SKIP() << "mknod is not permitted here";
        int probe = open(device.c_str(), O_WRONLY | O_CLOEXEC);
        if (probe < 0) GTEST_SKIP() << "device nodes cannot be opened here (nodev)";
        close(probe);
        ToolRun run = runWriter(writer, device.string());
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        struct stat after {};
        ASSERT_EQ(lstat(device.c_str(), &after), 0);
        EXPECT_TRUE(S_ISCHR(after.st_mode));
        EXPECT_EQ(after.st_rdev, makedev(1, 3));
        EXPECT_EQ(namesIn(dir), std::vector<std::string>{"sink"});
    }
}

TEST(OutputTargets, ADirectoryIsRefusedAndNothingIsLeft) {
    for (const Writer& writer : kWriters) {
        SCOPED_TRACE(writer.name);
        const fs::path dir = workDir(std::string("dir_") + writer.name);
        const fs::path target = dir / "reports";
        fs::create_directories(target);
        ToolRun run = runWriter(writer, target.string());
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, std::string(writer.name) + ": cannot write " + target.string() + ": it is a directory\n");
        EXPECT_EQ(namesIn(dir), std::vector<std::string>{"reports"});
        EXPECT_TRUE(fs::is_empty(target));
    }
}

// A link to a file: the file it names is replaced, and the link still names it.
TEST(OutputTargets, ALinkKeepsNamingTheReplacedFile) {
    for (const Writer& writer : kWriters) {
        SCOPED_TRACE(writer.name);
        const fs::path dir = workDir(std::string("link_") + writer.name);
        writeText(dir / "real", "old\n");
        fs::create_symlink("real", dir / "link");
        ToolRun run = runWriter(writer, (dir / "link").string());
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(fs::is_symlink(dir / "link"));
        EXPECT_NE(vextools::readFile((dir / "real").string()).value_or("old\n"), "old\n");
        EXPECT_EQ(namesIn(dir), (std::vector<std::string>{"link", "real"}));
    }
}

// The rename that puts the new file in place fails (a directory took the output's name meanwhile): the
// failure is said, and the new file is gone.
TEST(OutputTargets, AFailedRenameIsReportedAndLeavesNoNewFile) {
    const fs::path dir = workDir("rename");
    const fs::path target = dir / "out.prom";
    vextools::OutputFile file;
    std::string error;
    ASSERT_TRUE(file.open(target.string(), &error)) << error;
    ASSERT_EQ(std::fputs("vex_up 1\n", file.stream()), 1);
    fs::create_directories(target / "taken");
    EXPECT_FALSE(file.commit(&error));
    EXPECT_TRUE(error.starts_with("cannot replace " + target.string() + ": ")) << error;
    EXPECT_EQ(namesIn(dir), std::vector<std::string>{"out.prom"});
    EXPECT_TRUE(fs::is_directory(target / "taken"));
}

}  // namespace
