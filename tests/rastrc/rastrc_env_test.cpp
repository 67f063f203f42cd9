// Tests of the trace library's environment: RASTRC_CLASSES and RASTRC_FILE, read once at first use.
//
// Each case runs in a child process of its own whose first call into the library happens after the
// child has set the variables; this process itself never calls the library.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "host/rastrc/rastrc.h"
#include "rastrc/trace_fixtures.h"

namespace {

using vextest::TestFunction;
using vextest::TestUnit;

// Exit code 0 when the two functions get the classes expected, a code naming the first mismatch else.
[[noreturn]] void syncAndExit(uint32_t expectedTest, uint32_t expectedOther) {
    TestUnit test("VEXTEST");
    TestUnit other("VEXOTHER");
    TestFunction fetch(test, "fetchRow");
    TestFunction elsewhere(other, "buildNodeList");
    int code = 0;
    if (RAS1_Sync(&fetch.record) != expectedTest)
        code = 1;
    else if (RAS1_Sync(&elsewhere.record) != expectedOther)
        code = 2;
    rastrc_forget_units(nullptr);
    std::exit(code);
}

TEST(RastrcEnvironmentTest, ClassesComeFromTheEnvironment) {
    EXPECT_EXIT(
        {
            setenv("RASTRC_CLASSES", "VEXTEST=FLOW;VEXTEST.fetchRow=DETAIL+ERROR;*=NONE", 1);
            unsetenv("RASTRC_FILE");
            syncAndExit(vex::kTraceDetail | vex::kTraceError, 0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(RastrcEnvironmentTest, ClassesThatDoNotParseLeaveEveryUnitAtError) {
    EXPECT_EXIT(
        {
            setenv("RASTRC_CLASSES", "VEXTEST=LOUD", 1);
            unsetenv("RASTRC_FILE");
            syncAndExit(vex::kTraceError, vex::kTraceError);
        },
        ::testing::ExitedWithCode(0), "cannot parse RASTRC_CLASSES \"VEXTEST=LOUD\"; every unit traces ERROR");
}

// The value echoed is the environment's, whatever it holds: its controls are escaped before they
// reach the terminal.
TEST(RastrcEnvironmentTest, ClassesThatDoNotParseAreEchoedTerminalSafe) {
    EXPECT_EXIT(
        {
            setenv("RASTRC_CLASSES",
                   "VEXTEST=\x1B]0;owned\x07\xC2\x9B"
                   "2J\x9B",
                   1);
            unsetenv("RASTRC_FILE");
            syncAndExit(vex::kTraceError, vex::kTraceError);
        },
        ::testing::ExitedWithCode(0),
        ::testing::HasSubstr(
            "cannot parse RASTRC_CLASSES \"VEXTEST=\\x1B]0;owned\\x07\\xC2\\x9B2J\\x9B\"; every unit"));
}

TEST(RastrcEnvironmentTest, LinesGoToTheFileNamed) {
    char name[] = "/tmp/rastrc_env_test_XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    const std::string path = name;
    EXPECT_EXIT(
        {
            unsetenv("RASTRC_CLASSES");
            setenv("RASTRC_FILE", path.c_str(), 1);
            TestUnit unit("VEXTEST");
            TestFunction function(unit, "fetchRow");
            RAS1_Printf(&function.record, 9, "to the file %d", 1);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::remove(path.c_str());
    EXPECT_NE(text.str().find(" VEXTEST fetchRow:9 to the file 1\n"), std::string::npos) << text.str();
}

TEST(RastrcEnvironmentTest, AFileThatCannotBeOpenedLeavesTheLinesOnStderr) {
    EXPECT_EXIT(
        {
            unsetenv("RASTRC_CLASSES");
            setenv("RASTRC_FILE", "/nonexistent-dir/trace.log", 1);
            TestUnit unit("VEXTEST");
            TestFunction function(unit, "fetchRow");
            RAS1_Printf(&function.record, 9, "on stderr");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0),
        "cannot open RASTRC_FILE \"/nonexistent-dir/trace.log\"; tracing to stderr\n.* VEXTEST fetchRow:9 on stderr");
}

}  // namespace
