// The benchmark's delayed link between two network namespaces.
#include "support/remote_link.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace vextest {

namespace {

constexpr const char* kSendBufferDefault = "/proc/sys/net/core/wmem_default";
constexpr const char* kSendBufferLock = "/run/vexnt-wmem.lock";

std::string readLine(const char* path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

bool writeLine(const char* path, const std::string& line) {
    std::ofstream out(path);
    out << line << '\n';
    out.flush();
    return static_cast<bool>(out);
}

// Stops the daemons whose pid files are in `dir`.
void killDaemonsOf(const std::string& dir) {
    for (const char* pidFile : {"/wf.pid", "/sw1.pid", "/sw2.pid"}) {
        std::ifstream in(dir + pidFile);
        long pid = 0;
        if (!(in >> pid) || pid <= 0) continue;
        // A pid file outlives its daemon: the number may be another program's by now.
        const std::string program = readLine(("/proc/" + std::to_string(pid) + "/comm").c_str());
        if (program == "vde_switch" || program == "wirefilter") (void)::kill(static_cast<pid_t>(pid), SIGTERM);
    }
}

// The process id in a link's name, vexnt-<pid>-<n>[-h|-m|-w], or 0.
pid_t ownerOf(const std::string& name) {
    constexpr std::string_view kPrefix = "vexnt-";
    if (!name.starts_with(kPrefix)) return 0;
    const std::size_t end = name.find('-', kPrefix.size());
    if (end == std::string::npos || end == kPrefix.size()) return 0;
    pid_t pid = 0;
    for (std::size_t i = kPrefix.size(); i < end; ++i) {
        if (name[i] < '0' || name[i] > '9' || pid > 100'000'000) return 0;
        pid = pid * 10 + (name[i] - '0');
    }
    return pid;
}

bool runs(pid_t pid) {
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

}  // namespace

void RemoteLink::reapDeadRuns() {
    std::error_code failed;
    const std::string temp = std::filesystem::temp_directory_path().string() + "/";
    // The daemons name their link's folder, temp/vexnt-<pid>-<n>/..., in their command lines.
    for (const auto& entry : std::filesystem::directory_iterator("/proc", failed)) {
        const std::string pid = entry.path().filename().string();
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string program = readLine((entry.path() / "comm").c_str());
        if (program != "vde_switch" && program != "wirefilter") continue;
        std::ifstream in(entry.path() / "cmdline");
        std::string commandLine((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::size_t at = commandLine.find(temp + "vexnt-");
        if (at == std::string::npos) continue;
        const pid_t owner = ownerOf(commandLine.substr(at + temp.size()));
        if (owner > 0 && !runs(owner)) (void)::kill(static_cast<pid_t>(std::stol(pid)), SIGKILL);
    }
    for (const auto& entry : std::filesystem::directory_iterator(temp, failed)) {
        const pid_t owner = ownerOf(entry.path().filename().string());
        if (owner > 0 && !runs(owner)) std::filesystem::remove_all(entry.path(), failed);
    }
    for (const auto& entry : std::filesystem::directory_iterator("/var/run/netns", failed)) {
        const std::string name = entry.path().filename().string();
        const pid_t owner = ownerOf(name);
        if (owner > 0 && !runs(owner)) (void)std::system(("ip netns del " + name + " >/dev/null 2>&1").c_str());
    }
}

bool RemoteLink::withLargeSendBuffers(const std::function<bool()>& start) {
    int lock = open(kSendBufferLock, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0 || flock(lock, LOCK_EX) != 0) {
        if (lock >= 0) close(lock);
        why_ = std::string("cannot lock ") + kSendBufferLock;
        return false;
    }
    const std::string saved = readLine(kSendBufferDefault);
    const bool raised = !saved.empty() && writeLine(kSendBufferDefault, "4194304");
    const bool started = start();
    if (raised) (void)writeLine(kSendBufferDefault, saved);
    close(lock);  // and with it the lock
    return started;
}

RemoteLink::RemoteLink(const std::string& delay, int index, double lossPercent) {
    const std::string id = std::to_string(getpid()) + "-" + std::to_string(index);
    hub_ = "vexnt-" + id + "-h";
    members_ = "vexnt-" + id + "-m";
    wire_ = "vexnt-" + id + "-w";
    dir_ = (std::filesystem::temp_directory_path() / ("vexnt-" + id)).string();
    // Interface names have at most 15 characters.
    tapHub_ = "vxa" + std::to_string(getpid() % 1000000) + "x" + std::to_string(index);
    tapMembers_ = "vxb" + std::to_string(getpid() % 1000000) + "x" + std::to_string(index);
    if (geteuid() != 0) {
        why_ = "network namespaces need root";
        return;
    }
    reapDeadRuns();
    std::filesystem::create_directories(dir_);
    const std::string loss = lossPercent > 0 ? " -l " + std::to_string(lossPercent) : "";
    // The switches and the wirefilter pass packets to one another as datagrams on local sockets.  At the
    // machine's defaults (10 datagrams queued at a socket, about 200 KB sent and not yet read) a burst of
    // the members' answers loses one packet in seven on the way, and the link then costs TCP's
    // retransmission timeouts: that is the emulation's fault, not the delayed link's.  So the three run in
    // a namespace of their own whose queues hold 4096 datagrams, and are started while the default send
    // buffer of a new socket is 4 MiB; that default is the machine's, so it is raised only while they
    // start, under a lock that other links of this machine take too, and put back at once.
    const std::string inWire = "ip netns exec " + wire_ + " ";
    auto startWire = [&] {
        return run(inWire + "vde_switch -d -s " + dir_ + "/sw1 -t " + tapHub_ + " -p " + dir_ + "/sw1.pid") &&
               run(inWire + "vde_switch -d -s " + dir_ + "/sw2 -t " + tapMembers_ + " -p " + dir_ + "/sw2.pid") &&
               run(inWire + "wirefilter -v " + dir_ + "/sw1:" + dir_ + "/sw2 -d " + delay +
                   " -c 4000000 --daemon --pidfile " + dir_ + "/wf.pid" + loss);
    };
    up_ = run("ip netns add " + hub_) && run("ip netns add " + members_) && run("ip netns add " + wire_) &&
          run(inWire + "sysctl -qw net.unix.max_dgram_qlen=4096") && withLargeSendBuffers(startWire) &&
          run("ip -n " + wire_ + " link set " + tapHub_ + " netns " + hub_) &&
          run("ip -n " + wire_ + " link set " + tapMembers_ + " netns " + members_) &&
          run("ip -n " + hub_ + " addr add 10.213.0.1/24 dev " + tapHub_) &&
          run("ip -n " + hub_ + " link set " + tapHub_ + " up") && run("ip -n " + hub_ + " link set lo up") &&
          run("ip -n " + members_ + " addr add 10.213.0.2/24 dev " + tapMembers_) &&
          run("ip -n " + members_ + " link set " + tapMembers_ + " up") &&
          run("ip -n " + members_ + " link set lo up") &&
          // A connection idle between two passes keeps its window, as on a link in steady use.
          run("ip netns exec " + hub_ + " sysctl -qw net.ipv4.tcp_slow_start_after_idle=0") &&
          run("ip netns exec " + members_ + " sysctl -qw net.ipv4.tcp_slow_start_after_idle=0");
    if (!up_) {
        why_ = "could not make the link (ip netns, vde_switch -t, wirefilter): " + why_;
        takeDown();
    }
}

RemoteLink::~RemoteLink() {
    takeDown();
}

bool RemoteLink::run(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) == 0) return true;
    why_ = command;
    return false;
}

void RemoteLink::takeDown() {
    killDaemonsOf(dir_);
    (void)std::system(("ip netns del " + hub_ + " >/dev/null 2>&1").c_str());
    (void)std::system(("ip netns del " + members_ + " >/dev/null 2>&1").c_str());
    (void)std::system(("ip netns del " + wire_ + " >/dev/null 2>&1").c_str());
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    up_ = false;
}

bool RemoteLink::partition() {
    return run("ip netns exec " + members_ + " nft add table inet vexnt_partition") &&
           run("ip netns exec " + members_ +
               " nft add chain inet vexnt_partition input '{ type filter hook input priority 0; policy drop; }'");
}

bool RemoteLink::heal() {
    return run("ip netns exec " + members_ + " nft delete table inet vexnt_partition");
}

bool RemoteLink::enterHub(std::string* error) const {
    int fd = open(("/var/run/netns/" + hub_).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) {
        *error = "cannot enter " + hub_;
        if (fd >= 0) close(fd);
        return false;
    }
    close(fd);
    return true;
}

}  // namespace vextest
