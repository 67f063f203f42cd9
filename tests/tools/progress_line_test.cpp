// The progress line of the query tool: nothing off a terminal, nothing in a request's first second,
// then the member asked (n of m) rewritten in place, and cleared at the request's end.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "host/tools/hub/file_text.h"
#include "host/tools/hub/tool_trace.h"

namespace {

using std::chrono::milliseconds;

class ProgressLineTest : public ::testing::Test {
protected:
    void SetUp() override { stream_ = std::tmpfile(); }
    void TearDown() override { std::fclose(stream_); }

    std::string written() {
        std::fflush(stream_);
        std::string text;
        std::rewind(stream_);
        for (int c = std::fgetc(stream_); c != EOF; c = std::fgetc(stream_)) text += static_cast<char>(c);
        return text;
    }
    vextools::ProgressLine line(bool terminal) {
        return vextools::ProgressLine(stream_, terminal, [this] { return now_; });
    }

    std::FILE* stream_ = nullptr;
    std::chrono::steady_clock::time_point now_{};
};

TEST_F(ProgressLineTest, ShowsTheMemberAskedOnceARequestHasRunForASecond) {
    vextools::ProgressLine progress = line(true);
    progress.memberAsked("VEXGBPCL", "RQLB2:SYSF:RQL", 1, 3);
    now_ += milliseconds(999);
    progress.memberAsked("VEXGBPCL", "RQLB1:SYSE:RQL", 2, 3);
    EXPECT_EQ(written(), "");
    now_ += milliseconds(1);
    progress.memberAsked("VEXGBPCL", "RQLA3:SYSC:\x1b[2J", 3, 3);
    EXPECT_EQ(written(), "\rVEXGBPCL: asking member 3 of 3 (RQLA3:SYSC:\\x1B[2J)\x1b[K");
    progress.requestEnded();
    EXPECT_EQ(written(), "\rVEXGBPCL: asking member 3 of 3 (RQLA3:SYSC:\\x1B[2J)\x1b[K\r\x1b[K");

    // The next request starts its own second.
    progress.memberAsked("VEXGBPPL", "RQLB2:SYSF:RQL", 1, 3);
    now_ += milliseconds(500);
    progress.memberAsked("VEXGBPPL", "RQLB1:SYSE:RQL", 2, 3);
    progress.requestEnded();
    EXPECT_EQ(written(), "\rVEXGBPCL: asking member 3 of 3 (RQLA3:SYSC:\\x1B[2J)\x1b[K\r\x1b[K");
}

TEST_F(ProgressLineTest, WritesNothingOffATerminal) {
    vextools::ProgressLine progress = line(false);
    progress.memberAsked("VEXGBPCL", "RQLB2:SYSF:RQL", 1, 2);
    now_ += std::chrono::seconds(5);
    progress.memberAsked("VEXGBPCL", "RQLB1:SYSE:RQL", 2, 2);
    progress.requestEnded();
    EXPECT_EQ(written(), "");
}

}  // namespace
