// Every tool refuses a cluster of short options and an unknown short option with exit 2 and one line,
// where the command-line library would read "-header" as -h (the help, exit 0) and let a mistyped cron
// check pass.
#include "host/common/short_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/tool_run.h"

namespace {

struct Tool {
    const char* name;
    const char* path;
    std::vector<std::string> args;  // a command line the tool would otherwise run or get past parsing
};

std::vector<Tool> tools() {
    std::vector<Tool> all{
        {"vexquery", VEXQUERY, {"--demo", "SELECT 1"}},
        {"vexmkdb", VEXMKDB, {"out.db"}},
    };
#ifdef VEXEXPORTER
    all.push_back({"vexexporter", VEXEXPORTER, {"--demo"}});
#endif
#ifdef VEXMEMBER
    all.push_back({"vexmember", VEXMEMBER, {"--db", "member.db", "--node", "N"}});
#endif
    return all;
}

TEST(ShortOptionsTest, EveryToolRefusesAClusterOrAnUnknownShortOption) {
    for (const Tool& tool : tools()) {
        for (const std::string bad : {"-header", "-hx", "-json", "-j"}) {
            std::vector<std::string> args = tool.args;
            args.insert(args.begin() + 1, bad);
            vextest::ToolRun run = vextest::runProgram(tool.path, args);
            SCOPED_TRACE(std::string(tool.name) + " " + bad);
            EXPECT_EQ(run.status, 2);
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.err, std::string(tool.name) + ": " + bad +
                                   ": not an option; options are long (--NAME), and -h stands alone (see " + tool.name +
                                   " --help)\n");
        }
        // -h alone is still the help.
        vextest::ToolRun help = vextest::runProgram(tool.path, {"-h"});
        EXPECT_EQ(help.status, 0) << tool.name;
        EXPECT_NE(help.out.find("--help"), std::string::npos) << tool.name;
    }
}

// What is a value or an operand stays one: a lone '-', a negative number, anything after "--".
TEST(ShortOptionsTest, ValuesAndOperandsAreNotOptions) {
    struct Case {
        std::vector<const char*> argv;
        std::string refused;  // the argument refused, or empty
    };
    const Case cases[] = {
        {{"t", "--db", "g.db", "-"}, ""},
        {{"t", "--watch", "-1"}, ""},
        {{"t", "--watch", "-.5"}, ""},
        {{"t", "-h"}, ""},
        {{"t", "--", "-header"}, ""},
        {{"t", "--null=-x", "SELECT 1"}, ""},
        {{"t", "SELECT 1", "-hx"}, "-hx"},
        {{"t", "-x"}, "-x"},
        {{"t", "-H"}, "-H"},
        {{"t", "-h", "-hh"}, "-hh"},
        {{"t", "-\x1b[2J"}, "-\\x1B[2J"},
    };
    for (const Case& c : cases) {
        const std::string refusal = vexhost::refusedShortOption(static_cast<int>(c.argv.size()), c.argv.data());
        SCOPED_TRACE(c.argv.back());
        if (c.refused.empty()) {
            EXPECT_EQ(refusal, "");
        } else {
            EXPECT_EQ(refusal, c.refused + ": not an option; options are long (--NAME), and -h stands alone");
        }
    }
}

}  // namespace
