// What the exporter's process tests keep on disk and run beside it: a folder of each test's own under
// the build's test folder, a copy of the demonstration group there, and a shell command's output.
#ifndef VEX_TESTS_EXPORTER_EXPORTER_TEST_FILES_H
#define VEX_TESTS_EXPORTER_EXPORTER_TEST_FILES_H

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>

namespace vextest {

// SUITE_NAME_PID under the build's test folder, emptied: a test's files never meet another run's.
inline std::filesystem::path suiteDir(const std::string& suite, const std::string& name) {
    std::filesystem::path dir =
        std::filesystem::path(VEX_TEST_WORK_DIR) / (suite + "_" + name + "_" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// A copy of the demonstration group in `dir`, which the exporter may change as it likes; its path.
inline std::string demoCopy(const std::filesystem::path& dir, const std::string& name = "group.db") {
    std::filesystem::copy_file(VEX_DEMO_DB, dir / name);
    return (dir / name).string();
}

// Runs `command` through the shell: its exit status and its output, standard error included.
inline std::pair<int, std::string> shell(const std::string& command) {
    std::string output;
    std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return {-1, ""};
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
    int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

}  // namespace vextest

#endif  // VEX_TESTS_EXPORTER_EXPORTER_TEST_FILES_H
