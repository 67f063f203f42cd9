// vex_scrape_hostile: vexexporter's scrape time with hostile connections open against without, the
// exporter a process of its own on 127.0.0.1 serving the demonstration group.
//
//   quiet    scrapes, one after another, nothing else connected
//   hostile  the same scrapes while 40 idle connections, 8 that sent half a request and 8 that dribble
//            a byte every 100 ms are open (made again each round, inside the exporter's 5 s deadline)
// Usage: vex_scrape_hostile [--rounds N]  (7 by default; 40 scrapes a phase, the phases interleaved).
// Prints each phase's median in microseconds; the last line, for scripts, is
// "ratio scrape hostile/quiet=R" (goal: at most 1.2).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/exporter_process.h"

namespace {

using Clock = std::chrono::steady_clock;

int connectTo(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        fd = -1;
    }
    return fd;
}

// One scrape over a new connection: its time in microseconds, or a negative number when it failed.
double scrapeMicros(int port) {
    const auto start = Clock::now();
    int fd = connectTo(port);
    if (fd < 0) return -1;
    static const char kRequest[] = "GET /metrics HTTP/1.0\r\n\r\n";
    bool ok = send(fd, kRequest, sizeof kRequest - 1, MSG_NOSIGNAL) == ssize_t(sizeof kRequest - 1);
    std::string answer;
    char buffer[65536];
    while (ok) {
        pollfd entry{fd, POLLIN, 0};
        if (poll(&entry, 1, 30000) <= 0) {
            ok = false;
            break;
        }
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    ok = ok && answer.starts_with("HTTP/1.1 200") && answer.find("vex_scrape_success") != std::string::npos;
    return ok ? std::chrono::duration<double, std::micro>(Clock::now() - start).count() : -1;
}

// The hostile connections of one round, open from construction to destruction.
class HostileClients {
public:
    explicit HostileClients(int port) {
        for (int i = 0; i < 40; ++i) fds_.push_back(connectTo(port));
        for (int i = 0; i < 8; ++i) {
            int fd = connectTo(port);
            (void)!send(fd, "GET /metrics HTTP/1.1\r\nHost: x\r\n", 32, MSG_NOSIGNAL);
            fds_.push_back(fd);
        }
        for (int i = 0; i < 8; ++i) dribblers_.push_back(connectTo(port));
        dribbler_ = std::thread([this] {
            for (int beat = 0; beat < 40 && !done_.load(); ++beat) {
                for (int fd : dribblers_) (void)!send(fd, "X", 1, MSG_NOSIGNAL);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    }
    ~HostileClients() {
        done_ = true;
        dribbler_.join();
        for (int fd : fds_) close(fd);
        for (int fd : dribblers_) close(fd);
    }
    HostileClients(const HostileClients&) = delete;
    HostileClients& operator=(const HostileClients&) = delete;

private:
    std::vector<int> fds_;
    std::vector<int> dribblers_;
    std::atomic<bool> done_{false};
    std::thread dribbler_;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 7;
    if (argc == 3 && std::strcmp(argv[1], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[2]));
    constexpr int kScrapes = 40;
    const std::string err =
        (std::filesystem::temp_directory_path() / ("vex_scrape_hostile_" + std::to_string(getpid()))).string();
    vextest::ExporterProcess exporter(VEXEXPORTER, {"--demo"}, err);
    if (!exporter.started()) {
        std::fprintf(stderr, "vex_scrape_hostile: the exporter did not start: %s\n", exporter.err().c_str());
        return 1;
    }
    for (int i = 0; i < 10; ++i) (void)scrapeMicros(exporter.port());  // warm up
    std::vector<double> quiet;
    std::vector<double> hostile;
    int failed = 0;
    for (int round = 0; round < rounds; ++round) {
        for (int i = 0; i < kScrapes; ++i) {
            const double micros = scrapeMicros(exporter.port());
            if (micros < 0) {
                ++failed;
            } else {
                quiet.push_back(micros);
            }
        }
        HostileClients clients(exporter.port());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let the exporter take them all
        for (int i = 0; i < kScrapes; ++i) {
            const double micros = scrapeMicros(exporter.port());
            if (micros < 0) {
                ++failed;
            } else {
                hostile.push_back(micros);
            }
        }
    }
    (void)exporter.stop();
    std::filesystem::remove(err);
    const double quietMedian = median(quiet);
    const double hostileMedian = median(hostile);
    std::printf("scrape quiet: median %.0f us over %zu scrapes\n", quietMedian, quiet.size());
    std::printf("scrape hostile (40 idle, 8 half-sent, 8 dribbling): median %.0f us over %zu scrapes\n", hostileMedian,
                hostile.size());
    std::printf("scrapes failed: %d\n", failed);
    std::printf("ratio scrape hostile/quiet=%.2f\n", quietMedian > 0 ? hostileMedian / quietMedian : 0.0);
    return failed == 0 ? 0 : 1;
}
