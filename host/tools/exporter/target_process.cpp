// A target's exporter process.
#include "host/tools/exporter/target_process.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/common/terminal_text.h"

namespace vextools {
namespace {

constexpr const char* kUser = "vexexporter";

// Reads one line of `fd` (without its end); false at the end of the stream.
bool readLine(int fd, std::string* line) {
    line->clear();
    char c = 0;
    while (true) {
        ssize_t got = read(fd, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return !line->empty();
        if (c == '\n') return true;
        if (line->size() < 4096) *line += c;
    }
}

// A child's line without the program's own prefix.
std::string withoutProgram(const std::string& line) {
    const std::string prefix = std::string(kUser) + ": ";
    return line.starts_with(prefix) ? line.substr(prefix.size()) : line;
}

// Becomes the program in the child: its standard error into `errFd`, its channel's end as descriptor
// kChildChannel, its other streams on /dev/null.
[[noreturn]] void execChild(const std::string& program, std::vector<std::string>& args, int errFd, int channelFd,
                            pid_t parent) {
    // The child ends with the parent, however the parent ends.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(1);
    // Both ends were made close-on-exec: dup2 gives copies without the flag (and the flag is cleared
    // where the end already has the number).
    if (dup2(errFd, STDERR_FILENO) < 0) _exit(127);
    if (channelFd == TargetProcess::kChildChannel) {
        if (fcntl(channelFd, F_SETFD, 0) != 0) _exit(127);
    } else if (dup2(channelFd, TargetProcess::kChildChannel) < 0) {
        _exit(127);
    }
    int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
}

// A started child, the read end of its standard error and the parent's end of its channel; a pid
// below zero when it could not start.
struct Child {
    pid_t pid = -1;
    int err = -1;
    int channel = -1;
};

// Starts the program with `args`; when it cannot, says why in a line.
Child spawn(const std::string& program, std::vector<std::string>& args, std::vector<std::string>* lines) {
    int errFds[2] = {-1, -1};
    int channelFds[2] = {-1, -1};
    if (pipe2(errFds, O_CLOEXEC) != 0) {
        lines->push_back(std::string("cannot start its process: ") + std::strerror(errno));
        return {};
    }
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channelFds) != 0) {
        lines->push_back(std::string("cannot make its channel: ") + std::strerror(errno));
        close(errFds[0]);
        close(errFds[1]);
        return {};
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) execChild(program, args, errFds[1], channelFds[1], parent);
    close(errFds[1]);
    close(channelFds[1]);
    if (pid < 0) {
        close(errFds[0]);
        close(channelFds[0]);
        lines->push_back(std::string("cannot start its process: ") + std::strerror(errno));
        return {};
    }
    return {pid, errFds[0], channelFds[0]};
}

// Whether the child said it serves its channel before it ended; the lines before go in `*lines`.
bool readUntilServing(int fd, std::vector<std::string>* lines) {
    std::string line;
    while (readLine(fd, &line)) {
        const std::string said = withoutProgram(line);
        if (said == TargetProcess::kServingLine) return true;
        lines->push_back(said);
    }
    return false;
}

}  // namespace

std::unique_ptr<TargetProcess> TargetProcess::start(const Launch& launch, std::vector<std::string>* lines,
                                                    int* status) {
    *status = 1;
    std::unique_ptr<TargetProcess> target(new TargetProcess());
    target->name_ = launch.name;
    target->bound_ = launch.scrapeBound;
    std::vector<std::string> args = launch.args;
    args.insert(args.end(), {"--probe-channel", std::to_string(kChildChannel)});
    const Child child = spawn(launch.program, args, lines);
    if (child.pid < 0) return nullptr;
    target->pid_ = child.pid;
    target->err_ = child.err;
    target->channel_ = std::make_unique<ProbeChannel>(child.channel);
    if (!readUntilServing(target->err_, lines)) {
        int waited = 0;
        waitpid(child.pid, &waited, 0);
        target->pid_ = -1;
        *status = WIFEXITED(waited) ? WEXITSTATUS(waited) : 1;
        if (lines->empty()) lines->push_back("its process ended before it served");
        return nullptr;
    }
    for (const std::string& said : *lines) {
        (void)std::fprintf(stderr, "%s: target %s: %s\n", kUser, target->name_.c_str(), said.c_str());
    }
    lines->clear();
    // Its later lines go on to the parent's standard error.
    TargetProcess* self = target.get();
    target->relay_ = std::thread([self] {
        std::string relayed;
        while (readLine(self->err_, &relayed)) {
            (void)std::fprintf(stderr, "%s: target %s: %s\n", kUser, self->name_.c_str(),
                               withoutProgram(relayed).c_str());
        }
    });
    return target;
}

std::optional<std::string> TargetProcess::ask(ProbeAsk what) {
    return channel_->ask(std::chrono::steady_clock::now() + bound_, what);
}

void TargetProcess::stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    if (relay_.joinable()) relay_.join();
    if (err_ >= 0) {
        close(err_);
        err_ = -1;
    }
}

TargetProcess::~TargetProcess() {
    stop();
}

}  // namespace vextools
