// Runs a command-line tool of the build as a user runs it, as a separate program, and keeps what it
// wrote and how it ended.
#ifndef VEX_TESTS_SUPPORT_TOOL_RUN_H
#define VEX_TESTS_SUPPORT_TOOL_RUN_H

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "host/tools/hub/file_text.h"

namespace vextest {

struct ToolRun {
    int status = -1;  // the exit status, or 128 + the signal
    std::string out;
    std::string err;
};

// Runs `program` with `args`, `input` on its standard input and its standard output to `outputPath`
// (a file of the test's own when empty).
inline ToolRun runProgram(const char* program, const std::vector<std::string>& args, const std::string& input = "",
                          std::string outputPath = "") {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("tool_run_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string inPath = (dir / "in").string();
    const std::string errPath = (dir / "err").string();
    const bool ownOutput = outputPath.empty();
    if (ownOutput) outputPath = (dir / "out").string();
    {
        std::FILE* in = std::fopen(inPath.c_str(), "wb");
        std::fwrite(input.data(), 1, input.size(), in);
        std::fclose(in);
    }
    pid_t child = fork();
    if (child == 0) {
        int in = open(inPath.c_str(), O_RDONLY);
        int out = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char*> argv{const_cast<char*>(program)};
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(program, argv.data());
        _exit(127);
    }
    int wstatus = 0;
    waitpid(child, &wstatus, 0);
    ToolRun run;
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    if (ownOutput) run.out = vextools::readFile(outputPath).value_or("");
    run.err = vextools::readFile(errPath).value_or("");
    fs::remove_all(dir);
    return run;
}

inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        result.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

}  // namespace vextest

#endif  // VEX_TESTS_SUPPORT_TOOL_RUN_H
