// Member agents as separate processes on 127.0.0.1, started and stopped by a test, and the databases
// they and the hub read.
#ifndef VEX_TESTS_SUPPORT_AGENT_PROCESS_H
#define VEX_TESTS_SUPPORT_AGENT_PROCESS_H

#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host/tools/hub/file_text.h"

namespace vextest {

// A directory of the test's own, removed with it.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& name) {
        static int count = 0;
        path_ = std::filesystem::temp_directory_path() /
                ("vexmember-" + std::to_string(getpid()) + "-" + std::to_string(++count) + "-" + name);
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Writes a database file from a schema and rows, as vexmkdb would (into a temporary, then renamed); the
// rows in one transaction unless they bring their own.
inline bool writeDatabase(const std::string& path, const std::string& schema, const std::string& rows,
                          std::string* error, bool ownTransaction = true) {
    const std::string temporary = path + ".building";
    std::filesystem::remove(temporary);
    sqlite3* db = nullptr;
    bool ok = sqlite3_open(temporary.c_str(), &db) == SQLITE_OK;
    char* message = nullptr;
    ok = ok && sqlite3_exec(db, schema.c_str(), nullptr, nullptr, &message) == SQLITE_OK;
    const std::string script = ownTransaction ? "BEGIN;" + rows + "COMMIT;" : rows;
    ok = ok && sqlite3_exec(db, script.c_str(), nullptr, nullptr, &message) == SQLITE_OK;
    if (!ok) *error = message != nullptr ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    sqlite3_close(db);
    return ok && std::rename(temporary.c_str(), path.c_str()) == 0;
}

// One program started with its arguments, standard output and error to files; stopped (SIGTERM, then
// SIGKILL after two seconds) and reaped when it goes.
class ChildProcess {
public:
    ChildProcess(const std::string& program, const std::vector<std::string>& args, const std::string& logPath) {
        // Everything the child needs is made before the fork: the test's other threads may hold the
        // allocator's lock at that moment, so the child calls nothing but open, dup2 and exec.
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        pid_ = fork();
        if (pid_ == 0) {
            // The program goes with whatever started it, however that ends (a test killed at its
            // timeout included): it is never left running.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            dup2(log, 1);
            dup2(log, 2);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        if (log >= 0) close(log);
    }
    ~ChildProcess() { stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0 && !reaped_; }
    void signal(int number) const {
        if (running()) ::kill(pid_, number);
    }
    // Stops the program and returns its exit status (128 + the signal when one ended it).
    int stop() {
        if (!running()) return status_;
        ::kill(pid_, SIGCONT);
        ::kill(pid_, SIGTERM);
        if (!waitFor(std::chrono::seconds(2))) {
            ::kill(pid_, SIGKILL);
            waitFor(std::chrono::seconds(5));
        }
        return status_;
    }
    // Waits, at most `limit`, for the program to end by itself.
    bool waitFor(std::chrono::milliseconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (running()) {
            int wstatus = 0;
            pid_t done = waitpid(pid_, &wstatus, WNOHANG);
            if (done == pid_) {
                reaped_ = true;
                status_ = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
                return true;
            }
            if (std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    int status() const { return status_; }

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = -1;
};

// A member agent (or a test's stand-in for one) listening on 127.0.0.1, its port read from the file it
// writes once it serves.
class AgentProcess {
public:
    // `host`: where it listens, 127.0.0.1 unless it runs in a namespace of the test's own.
    AgentProcess(const std::string& program, std::vector<std::string> args, const ScratchDir& dir,
                 const std::string& name, std::string host = "127.0.0.1")
        : host_(std::move(host)), portFile_(dir.file(name + ".port")), log_(dir.file(name + ".log")) {
        args.push_back("--port-file");
        args.push_back(portFile_);
        process_ = std::make_unique<ChildProcess>(program, args, log_);
        for (int i = 0; i < 1000 && port_ == 0 && process_->running(); ++i) {
            if (auto text = vextools::readFile(portFile_)) port_ = std::atoi(text->c_str());
            if (port_ == 0) {
                process_->waitFor(std::chrono::milliseconds(10));
            }
        }
    }
    int port() const { return port_; }
    std::string address() const { return host_ + ":" + std::to_string(port_); }
    ChildProcess& process() { return *process_; }
    std::string log() const { return vextools::readFile(log_).value_or(""); }

private:
    std::string host_;
    std::string portFile_;
    std::string log_;
    std::unique_ptr<ChildProcess> process_;
    int port_ = 0;
};

}  // namespace vextest

#endif  // VEX_TESTS_SUPPORT_AGENT_PROCESS_H
