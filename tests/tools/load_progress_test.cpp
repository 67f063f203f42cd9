// vexmkdb's progress line: nothing for a load shorter than a second or off a terminal; then the line,
// rewritten at most five times a second, its file name made safe, and cleared at the end.
#include "host/tools/mkdb/load_progress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

using std::chrono::milliseconds;

struct Captured {
    std::FILE* file = std::tmpfile();
    ~Captured() { std::fclose(file); }
    std::string text() const {
        std::fflush(file);
        std::rewind(file);
        std::string out;
        for (int c; (c = std::fgetc(file)) != EOF;) out += static_cast<char>(c);
        return out;
    }
};

TEST(LoadProgressTest, ShownAfterASecondOnATerminalAndClearedAtTheEnd) {
    vextools::LoadProgress::Clock::time_point now{};
    Captured out;
    vextools::LoadProgress progress(out.file, true, [&] { return now; });
    progress.begin("rows\x1b]0;x\x07.sql", 1000);
    now += milliseconds(999);
    progress.at(100);
    EXPECT_EQ(out.text(), "") << "within the first second";
    now += milliseconds(1);
    progress.at(450);
    now += milliseconds(199);
    progress.at(500);  // too soon after the last
    now += milliseconds(1);
    progress.at(1000);
    progress.end();
    EXPECT_EQ(out.text(),
              "\rvexmkdb: loading rows\\x1B]0;x\\x07.sql: 45% (450 of 1000 bytes)\x1b[K"
              "\rvexmkdb: loading rows\\x1B]0;x\\x07.sql: 100% (1000 of 1000 bytes)\x1b[K\r\x1b[K");
}

TEST(LoadProgressTest, NothingOffATerminalOrForAShortLoad) {
    vextools::LoadProgress::Clock::time_point now{};
    Captured out;
    vextools::LoadProgress offTerminal(out.file, false, [&] { return now; });
    offTerminal.begin("rows.sql", 10);
    now += milliseconds(5000);
    offTerminal.at(5);
    offTerminal.end();
    vextools::LoadProgress shortLoad(out.file, true, [&] { return now; });
    shortLoad.begin("rows.sql", 10);
    now += milliseconds(500);
    shortLoad.at(10);
    shortLoad.end();
    EXPECT_EQ(out.text(), "");
}

}  // namespace
