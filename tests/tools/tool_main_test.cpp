// The hubs' exception barrier: a status passes through untouched and silent; anything thrown becomes the
// tool's one line, made safe for a terminal, and the failure status.
#include "host/tools/hub/tool_main.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace {

std::string writtenTo(std::FILE* stream) {
    std::fflush(stream);
    std::rewind(stream);
    std::string text;
    for (int c = std::fgetc(stream); c != EOF; c = std::fgetc(stream)) text += static_cast<char>(c);
    return text;
}

TEST(ToolMainTest, AStatusPassesAndAThrowIsTheToolsLineAndTheFailure) {
    struct Case {
        const char* title;
        std::function<int()> body;
        int status;
        std::string line;
    };
    const Case cases[] = {
        {"a status of the body's own", [] { return 6; }, 6, ""},
        {"a throw", []() -> int { throw std::runtime_error("cannot open \x1b[2J"); }, 1,
         "vexquery: cannot open \\x1B[2J\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        std::FILE* stream = std::tmpfile();
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(vextools::runToolBody("vexquery", 1, c.body, stream), c.status);
        EXPECT_EQ(writtenTo(stream), c.line);
        std::fclose(stream);
    }
}

}  // namespace
