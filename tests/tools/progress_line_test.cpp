// The progress line of the query tool: nothing off a terminal, nothing in a request's first second, then
// the member asked (n of m) and the seconds so far, written while a plug-in call is held up and cleared
// as it returns and at the request's end.  The tests move the clock and tick the line themselves; two
// run the line's own timer, on a pipe the test reads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "host/tools/hub/tool_trace.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

const char kClear[] = "\r\x1b[K";

std::string shown(const std::string& text) {
    return "\r" + text + "\x1b[K";
}

class ProgressLineTest : public ::testing::Test {
protected:
    void SetUp() override { stream_ = std::tmpfile(); }
    void TearDown() override { std::fclose(stream_); }

    // What the line wrote since the last call.
    std::string written() {
        std::fflush(stream_);
        std::string text;
        std::fseek(stream_, static_cast<long>(read_), SEEK_SET);
        for (int c = std::fgetc(stream_); c != EOF; c = std::fgetc(stream_)) text += static_cast<char>(c);
        read_ += text.size();
        std::fseek(stream_, 0, SEEK_END);
        return text;
    }
    // A line without a timer of its own: the test ticks it.
    std::unique_ptr<vextools::ProgressLine> line(bool terminal) {
        return std::make_unique<vextools::ProgressLine>(
            stream_, terminal, [this] { return now_; }, milliseconds(0));
    }

    std::FILE* stream_ = nullptr;
    std::size_t read_ = 0;
    std::chrono::steady_clock::time_point now_{};
};

TEST_F(ProgressLineTest, ShowsTheMemberAskedWhileACallIsHeldUpOnceARequestHasRunASecond) {
    auto progress = line(true);
    progress->pluginCall(true);
    progress->memberAsked("VEXGBPCL", "RQLB2:SYSF:RQL", 1, 3);
    progress->tick();
    now_ += milliseconds(999);
    progress->tick();
    EXPECT_EQ(written(), "");  // held up, but not yet a second
    progress->pluginCall(false);
    progress->pluginCall(true);
    progress->memberAsked("VEXGBPCL", "RQLA3:SYSC:\x1b[2J", 3, 3);
    now_ += milliseconds(1);
    progress->tick();
    EXPECT_EQ(written(), "");  // a second, but the call has only begun
    progress->tick();
    EXPECT_EQ(written(), shown("VEXGBPCL: asking member 3 of 3 (RQLA3:SYSC:\\x1B[2J), 1 s"));

    // Rewritten as the seconds go by, and only then.
    progress->tick();
    EXPECT_EQ(written(), "");
    now_ += milliseconds(1500);
    progress->tick();
    EXPECT_EQ(written(), shown("VEXGBPCL: asking member 3 of 3 (RQLA3:SYSC:\\x1B[2J), 2 s"));

    // Cleared as the call returns, for the tool's own output; back when the next call is held up.
    progress->pluginCall(false);
    EXPECT_EQ(written(), kClear);
    progress->tick();
    progress->pluginCall(true);
    progress->tick();
    EXPECT_EQ(written(), "");
    progress->tick();
    EXPECT_EQ(written(), shown("VEXGBPCL: asking member 3 of 3 (RQLA3:SYSC:\\x1B[2J), 2 s"));

    // Cleared at the request's end, and nothing more until a member is asked again.
    progress->requestEnded("VEXGBPCL");
    EXPECT_EQ(written(), kClear);
    now_ += seconds(5);
    progress->tick();
    progress->tick();
    EXPECT_EQ(written(), "");

    // The next request starts its own second.
    progress->memberAsked("VEXGBPPL", "RQLB2:SYSF:RQL", 1, 3);
    now_ += milliseconds(500);
    progress->tick();
    progress->tick();
    EXPECT_EQ(written(), "");
    now_ += milliseconds(500);
    progress->tick();
    EXPECT_EQ(written(), shown("VEXGBPPL: asking member 1 of 3 (RQLB2:SYSF:RQL), 1 s"));
    progress->pluginCall(false);
    progress->requestEnded();
    EXPECT_EQ(written(), kClear);
}

// A request that returns many rows makes a call for each: none of them is held up, and the line never
// comes between the rows the tool writes.
TEST_F(ProgressLineTest, CallsInQuickSuccessionNeverShowIt) {
    auto progress = line(true);
    progress->pluginCall(true);
    progress->memberAsked("VEXGBPPL", "RQLB2:SYSF:RQL", 1, 1);
    progress->pluginCall(false);
    for (int row = 0; row < 50; ++row) {
        now_ += milliseconds(300);
        progress->pluginCall(true);
        progress->tick();
        progress->pluginCall(false);
        progress->tick();
    }
    EXPECT_EQ(written(), "");
}

// Two requests under way together (a join's tables): the end of one leaves the line to the other.
TEST_F(ProgressLineTest, TheEndOfAnotherRequestLeavesTheLineToTheOneItNames) {
    auto progress = line(true);
    progress->pluginCall(true);
    progress->memberAsked("VEXGBPPL", "RQLA1:SYSA:RQL", 1, 2);
    progress->pluginCall(false);
    now_ += seconds(1);
    progress->pluginCall(true);
    progress->memberAsked("VEXGBPCL", "RQLA2:SYSB:RQL", 2, 2);
    progress->tick();
    progress->tick();
    EXPECT_EQ(written(), shown("VEXGBPCL: asking member 2 of 2 (RQLA2:SYSB:RQL), 1 s"));
    progress->pluginCall(false);
    progress->requestEnded("VEXGBPPL");
    EXPECT_EQ(written(), kClear);
    progress->pluginCall(true);
    progress->tick();
    progress->tick();
    EXPECT_EQ(written(), shown("VEXGBPCL: asking member 2 of 2 (RQLA2:SYSB:RQL), 1 s"));
    progress->pluginCall(false);
    progress->requestEnded("VEXGBPCL");
    EXPECT_EQ(written(), kClear);
    progress->pluginCall(true);
    progress->tick();
    progress->tick();
    EXPECT_EQ(written(), "");
}

TEST_F(ProgressLineTest, WritesNothingOffATerminal) {
    auto progress = line(false);
    progress->pluginCall(true);
    progress->memberAsked("VEXGBPCL", "RQLB2:SYSF:RQL", 1, 2);
    now_ += seconds(5);
    progress->tick();
    progress->tick();
    progress->pluginCall(false);
    progress->requestEnded();
    EXPECT_EQ(written(), "");
}

// The line's own timer, on the read end of a pipe: what it writes, read as it comes.
class ProgressLineTimerTest : public ::testing::Test {
protected:
    void SetUp() override {
        int ends[2] = {-1, -1};
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        read_ = ends[0];
        stream_ = fdopen(ends[1], "w");
        ASSERT_NE(stream_, nullptr);
    }
    void TearDown() override {
        if (stream_ != nullptr) std::fclose(stream_);
        close(read_);
    }
    // Reads until `text` has come, at most a minute; what was read.
    std::string readUntil(const std::string& text) {
        std::string got;
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (got.find(text) == std::string::npos && std::chrono::steady_clock::now() < until) {
            pollfd ready{read_, POLLIN, 0};
            if (poll(&ready, 1, 100) != 1) continue;
            char buffer[256];
            ssize_t n = ::read(read_, buffer, sizeof buffer);
            if (n <= 0) break;
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }
    vextools::ProgressLine::Clock clock() {
        return [this] { return std::chrono::steady_clock::time_point(milliseconds(now_.load())); };
    }

    int read_ = -1;
    std::FILE* stream_ = nullptr;
    std::atomic<long long> now_{0};  // milliseconds; read by the timer's thread
};

// A single member that holds up its call: the timer writes the line without another member asked, and
// brings it up to date while the call waits.
TEST_F(ProgressLineTimerTest, ATimerShowsASingleMemberThatHoldsUpItsCall) {
    vextools::ProgressLine progress(stream_, true, clock(), milliseconds(1));
    progress.pluginCall(true);
    progress.memberAsked("VEXGBPPL", "RQLA1:SYS1:RQL", 1, 1);
    now_ = 1000;
    const std::string first = shown("VEXGBPPL: asking member 1 of 1 (RQLA1:SYS1:RQL), 1 s");
    EXPECT_EQ(readUntil(first), first);
    now_ = 2000;
    const std::string second = shown("VEXGBPPL: asking member 1 of 1 (RQLA1:SYS1:RQL), 2 s");
    EXPECT_EQ(readUntil(second), second);
    progress.pluginCall(false);
    EXPECT_EQ(readUntil(kClear), kClear);
    progress.requestEnded();

    // The timer, asleep between requests, is woken by the next one.
    progress.pluginCall(true);
    progress.memberAsked("VEXGBPCL", "RQLA1:SYS1:RQL", 1, 1);
    now_ = 3000;
    const std::string next = shown("VEXGBPCL: asking member 1 of 1 (RQLA1:SYS1:RQL), 1 s");
    EXPECT_EQ(readUntil(next), next);
    progress.pluginCall(false);
    progress.requestEnded();
}

// The timer is woken to stop, not waited for: with a tick of an hour, the line still goes at once.
TEST_F(ProgressLineTimerTest, TheLineGoesWithoutWaitingForTheTimersTick) {
    auto* progress = new vextools::ProgressLine(stream_, true, clock(), std::chrono::hours(1));
    progress->pluginCall(true);
    progress->memberAsked("VEXGBPPL", "RQLA1:SYS1:RQL", 1, 1);
    progress->pluginCall(false);
    auto gone = std::make_shared<std::promise<void>>();
    std::future<void> done = gone->get_future();
    std::thread([progress, gone] {
        delete progress;
        gone->set_value();
    }).detach();
    // A bound far beyond a thread's wake-up, only so that a fault fails here rather than hangs.
    ASSERT_EQ(done.wait_for(std::chrono::minutes(1)), std::future_status::ready);
}

}  // namespace
