// The exporter run as a separate program on 127.0.0.1 with a port the system chooses, for the tests
// that talk to it over HTTP: started, asked where it listens, and always stopped.
#ifndef VEX_TESTS_SUPPORT_EXPORTER_PROCESS_H
#define VEX_TESTS_SUPPORT_EXPORTER_PROCESS_H

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/tools/hub/file_text.h"

namespace vextest {

class ExporterProcess {
public:
    // Starts `program` with `args` (a --web.listen-address of 127.0.0.1:0 is added unless they give
    // one) and waits, at most ten seconds, for its "listening on" line.  started() tells whether it came.
    ExporterProcess(const std::string& program, std::vector<std::string> args, const std::string& errPath)
        : errPath_(errPath) {
        const bool listens =
            std::ranges::any_of(args, [](const std::string& arg) { return arg.starts_with("--web.listen-address"); });
        if (!listens) args.insert(args.begin(), "--web.listen-address=127.0.0.1:0");
        pid_ = fork();
        if (pid_ == 0) {
            int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(err, 2);
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (std::string& arg : args) argv.push_back(arg.data());
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        for (int i = 0; i < 200 && port_ == 0 && running(); ++i) {
            std::string err = vextools::readFile(errPath_).value_or("");
            // The log line of "listening on http://HOST:PORT/PATH" (logfmt or JSON): the port is what
            // the last colon before the path begins.
            std::size_t at = err.find("listening on ");
            std::size_t scheme = at == std::string::npos ? at : err.find("://", at);
            std::size_t path = scheme == std::string::npos ? scheme : err.find('/', scheme + 3);
            std::size_t colon = path == std::string::npos ? path : err.rfind(':', path);
            if (colon != std::string::npos && colon > scheme && err.find('\n', path) != std::string::npos) {
                port_ = std::stoi(err.substr(colon + 1));
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~ExporterProcess() {
        if (exitStatus_) return;
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    ExporterProcess(const ExporterProcess&) = delete;
    ExporterProcess& operator=(const ExporterProcess&) = delete;

    bool started() const { return port_ > 0; }
    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    std::string err() const { return vextools::readFile(errPath_).value_or(""); }

    // SIGTERM, then at most `bound` for the exit: its status (128 + signal when killed), or nothing
    // when it did not end in time (it is then killed).
    std::optional<int> stop(std::chrono::milliseconds bound = std::chrono::milliseconds(5000)) {
        if (exitStatus_) return exitStatus_;
        kill(pid_, SIGTERM);
        auto until = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < until) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return exitStatus_;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::nullopt;
    }

    // The resident set of the process in KiB, from /proc.
    long residentKib() const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
        }
        return -1;
    }

private:
    bool running() const {
        int status = 0;
        return waitpid(pid_, &status, WNOHANG) == 0;
    }

    std::string errPath_;
    pid_t pid_ = -1;
    int port_ = 0;
    std::optional<int> exitStatus_;
};

// The samples of an exposition text: "name{labels}" -> value.
inline std::map<std::string, double> samplesOf(const std::string& text) {
    std::map<std::string, double> samples;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::size_t space = line.rfind(' ');
        if (space == std::string::npos) continue;
        samples[line.substr(0, space)] = std::stod(line.substr(space + 1));
    }
    return samples;
}

}  // namespace vextest

#endif  // VEX_TESTS_SUPPORT_EXPORTER_PROCESS_H
