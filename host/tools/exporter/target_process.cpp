// A target's exporter process.
#include "host/tools/exporter/target_process.h"

#include <crypt.h>
#include <fcntl.h>
#include <httplib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "host/common/terminal_text.h"

namespace vextools {
namespace {

constexpr const char* kUser = "vexexporter";

// A password of 32 hex digits from the system's random source; empty when it cannot be read.
std::string randomPassword() {
    std::array<unsigned char, 16> bytes{};
    std::ifstream random("/dev/urandom", std::ios::binary);
    if (!random.read(reinterpret_cast<char*>(bytes.data()), bytes.size())) return {};
    std::string out;
    for (unsigned char b : bytes) {
        static constexpr char kHex[] = "0123456789abcdef";
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

// The bcrypt hash of `password` (the lowest cost: the password is random and long, and never leaves
// the machine); empty when the C library cannot make one.
std::string bcryptOf(const std::string& password) {
    std::array<char, CRYPT_GENSALT_OUTPUT_SIZE> salt{};
    if (crypt_gensalt_rn("$2y$", 4, nullptr, 0, salt.data(), static_cast<int>(salt.size())) == nullptr) return {};
    auto data = std::make_unique<crypt_data>();
    std::memset(data.get(), 0, sizeof(crypt_data));
    const char* hash = crypt_r(password.c_str(), salt.data(), data.get());
    return hash == nullptr || hash[0] == '*' ? std::string() : std::string(hash);
}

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

// Writes the web configuration, readable by this user alone, in a new directory; empty when it cannot.
std::filesystem::path writeWebConfig(const std::string& hash, std::vector<std::string>* lines) {
    std::string dirTemplate = (std::filesystem::temp_directory_path() / "vexexporter.XXXXXX").string();
    if (mkdtemp(dirTemplate.data()) == nullptr) {
        lines->push_back(std::string("cannot make a private directory: ") + std::strerror(errno));
        return {};
    }
    std::filesystem::path dir(dirTemplate);
    const std::filesystem::path web = dir / "web.yml";
    int fd = open(web.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    const std::string text = std::string("basic_auth_users:\n  ") + kUser + ": '" + hash + "'\n";
    bool written = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0) close(fd);
    if (!written) {
        std::filesystem::remove_all(dir);
        lines->push_back("cannot write the web configuration of its process");
        return {};
    }
    return dir;
}

// Becomes the program in the child: its standard error into `errFd`, its other streams on /dev/null.
[[noreturn]] void execChild(const std::string& program, std::vector<std::string>& args, int errFd, pid_t parent) {
    // The child ends with the parent, however the parent ends.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(1);
    dup2(errFd, STDERR_FILENO);
    int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
}

// A started child and the read end of its standard error; a pid below zero when it could not start.
struct Child {
    pid_t pid = -1;
    int err = -1;
};

// Starts the program with `args`; when it cannot, removes `dir` and says why in a line.
Child spawn(const std::string& program, std::vector<std::string>& args, const std::filesystem::path& dir,
            std::vector<std::string>* lines) {
    int pipeFds[2] = {-1, -1};
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        std::filesystem::remove_all(dir);
        lines->push_back(std::string("cannot start its process: ") + std::strerror(errno));
        return {};
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) execChild(program, args, pipeFds[1], parent);
    close(pipeFds[1]);
    if (pid < 0) {
        close(pipeFds[0]);
        std::filesystem::remove_all(dir);
        lines->push_back(std::string("cannot start its process: ") + std::strerror(errno));
        return {};
    }
    return {pid, pipeFds[0]};
}

// The port the child says it listens on (0 when it ends first); the lines before it go in `*lines`.
int readUntilListening(int fd, std::vector<std::string>* lines) {
    std::string line;
    while (readLine(fd, &line)) {
        const std::string said = withoutProgram(line);
        const std::string listening = "listening on http://127.0.0.1:";
        if (said.starts_with(listening)) {
            const long port = std::strtol(said.c_str() + listening.size(), nullptr, 10);
            return port > 0 && port <= 65535 ? static_cast<int>(port) : 0;
        }
        lines->push_back(said);
    }
    return 0;
}

}  // namespace

std::unique_ptr<TargetProcess> TargetProcess::start(const Launch& launch, std::vector<std::string>* lines,
                                                    int* status) {
    *status = 1;
    std::unique_ptr<TargetProcess> target(new TargetProcess());
    target->name_ = launch.name;
    target->bound_ = launch.scrapeBound;
    target->password_ = randomPassword();
    const std::string hash = bcryptOf(target->password_);
    if (target->password_.empty() || hash.empty()) {
        lines->push_back("cannot make the password of its process");
        return nullptr;
    }
    const std::filesystem::path dir = writeWebConfig(hash, lines);
    if (dir.empty()) return nullptr;
    std::vector<std::string> args = launch.args;
    args.insert(args.end(), {"--web.listen-address", "127.0.0.1:0", "--web.config.file", (dir / "web.yml").string()});
    const Child child = spawn(launch.program, args, dir, lines);
    if (child.pid < 0) return nullptr;
    target->pid_ = child.pid;
    target->err_ = child.err;
    target->port_ = readUntilListening(target->err_, lines);
    std::filesystem::remove_all(dir);
    if (target->port_ <= 0) {
        int waited = 0;
        waitpid(child.pid, &waited, 0);
        target->pid_ = -1;
        *status = WIFEXITED(waited) ? WEXITSTATUS(waited) : 1;
        if (lines->empty()) lines->push_back("its process ended before it listened");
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

std::optional<std::string> TargetProcess::ask(const char* path) {
    // A connection per request: a kept one waits on delayed acknowledgements between the answer's header
    // and body (40 ms a request, measured), and a request that comes while another is asked (the other
    // server of a pair) must reach the child at once, for its shared scrape to serve both.
    httplib::Client client("127.0.0.1", port_);
    client.set_basic_auth(kUser, password_);
    client.set_connection_timeout(std::chrono::seconds(2));
    client.set_read_timeout(bound_);
    auto response = client.Get(path);
    if (!response || response->status != 200) return std::nullopt;
    return std::move(response->body);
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
