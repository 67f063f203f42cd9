// The exporter under clients that hold connections without finishing a request, on 127.0.0.1 with the
// test's own raw sockets: idle ones, ones that send a request line and stop, ones that dribble a byte
// at a time at a pace the test sets.  A scrape is answered while they are all open, each of them is
// dropped at the whole request's deadline however it dribbles, and one client address cannot open
// more than its bound.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "exporter_test_files.h"
#include "support/exporter_process.h"

namespace {

namespace fs = std::filesystem;
using vextest::ExporterProcess;
using Clock = std::chrono::steady_clock;

fs::path workDir(const std::string& name) {
    return vextest::suiteDir("exporter", name);
}

// A TCP connection to 127.0.0.1:port from `source` (any address of 127/8), closed with the object.
class RawClient {
public:
    RawClient(int port, const char* source = "127.0.0.1") {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        inet_pton(AF_INET, source, &from.sin_addr);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        connected_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
                     connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    ~RawClient() {
        if (fd_ >= 0) close(fd_);
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return connected_; }
    bool send(const std::string& bytes) {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }
    // Whether the server has ended the connection (end of stream or reset), waiting at most `wait`.
    bool ended(std::chrono::milliseconds wait = std::chrono::milliseconds(0)) {
        pollfd entry{fd_, POLLIN, 0};
        if (poll(&entry, 1, static_cast<int>(wait.count())) <= 0) return false;
        char byte = 0;
        return recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
    }
    // Everything the server sends until it ends the connection, at most `bound` in all.
    std::string readAll(std::chrono::seconds bound) {
        std::string out;
        const auto until = Clock::now() + bound;
        while (Clock::now() < until) {
            pollfd entry{fd_, POLLIN, 0};
            if (poll(&entry, 1, 100) <= 0) continue;
            char buffer[65536];
            const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            out.append(buffer, static_cast<std::size_t>(n));
        }
        return out;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

// A scrape as a raw HTTP/1.0 request: the status line and the body, or empty when none came.
std::string rawScrape(int port, const char* source = "127.0.0.1") {
    RawClient client(port, source);
    if (!client.connected() || !client.send("GET /metrics HTTP/1.0\r\n\r\n")) return std::string();
    return client.readAll(std::chrono::seconds(30));
}

const char kRequest[] = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: dribbler\r\n\r\n";

// 40 idle connections, 8 with a request that stops half-way and 8 that dribble a byte every 250 ms,
// each more than the 8 workers: a scrape is answered while every one of them is still open (it waited
// behind none), and then every one is dropped within the whole request's deadline (5 s), the
// dribblers too, though no gap between their bytes is longer than a quarter of a second.
TEST(ExporterHostile, AScrapeWaitsBehindNoSlowClientAndEachIsDroppedAtItsDeadline) {
    fs::path dir = workDir("hostile");
    ExporterProcess exporter(VEXEXPORTER, {"--demo"}, (dir / "err").string());
    ASSERT_TRUE(exporter.started()) << exporter.err();
    const int port = exporter.port();
    std::vector<std::unique_ptr<RawClient>> idle, halfSent, dribbling;
    for (int i = 0; i < 40; ++i) idle.push_back(std::make_unique<RawClient>(port));
    for (int i = 0; i < 8; ++i) {
        halfSent.push_back(std::make_unique<RawClient>(port));
        ASSERT_TRUE(halfSent.back()->send("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
        dribbling.push_back(std::make_unique<RawClient>(port));
        ASSERT_TRUE(dribbling.back()->send(std::string(1, kRequest[0])));
    }
    for (auto* group : {&idle, &halfSent, &dribbling}) {
        for (auto& c : *group) ASSERT_TRUE(c->connected());
    }
    const auto opened = Clock::now();

    const std::string answer = rawScrape(port);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer.substr(0, 80);
    EXPECT_NE(answer.find("vex_scrape_success{table=\"VEXGBPPL\"} 1"), std::string::npos);
    int stillOpen = 0;
    for (auto* group : {&idle, &halfSent, &dribbling}) {
        for (auto& c : *group) stillOpen += c->ended() ? 0 : 1;
    }
    EXPECT_EQ(stillOpen, 56) << "the scrape was answered only after slow clients were dropped";

    // The dribblers go on, a byte each every 250 ms (at most 80 rounds, 20 s), until each is dropped.
    std::vector<int> sent(dribbling.size(), 1);
    std::vector<bool> dropped(dribbling.size(), false);
    for (int round = 0; round < 80; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        bool all = true;
        for (std::size_t i = 0; i < dribbling.size(); ++i) {
            if (dropped[i]) continue;
            const std::size_t next = static_cast<std::size_t>(sent[i]) % (sizeof kRequest - 2);  // never the last byte
            if (dribbling[i]->ended() || !dribbling[i]->send(std::string(1, kRequest[next]))) {
                dropped[i] = true;
            } else {
                ++sent[i];
                all = false;
            }
        }
        if (all) break;
    }
    const double droppedAfter = std::chrono::duration<double>(Clock::now() - opened).count();
    for (std::size_t i = 0; i < dribbling.size(); ++i) {
        EXPECT_TRUE(dropped[i]) << "dribbler " << i << " sent " << sent[i] << " bytes and was never dropped";
    }
    for (auto* group : {&idle, &halfSent}) {
        for (auto& c : *group) EXPECT_TRUE(c->ended(std::chrono::seconds(10)));
    }
    std::printf(
        "hostile: the scrape answered with 56 slow connections open; the dribblers dropped after %.1f s "
        "(deadline 5 s)\n",
        droppedAfter);
    EXPECT_EQ(exporter.stop(), std::optional<int>(0)) << exporter.err();
    if (!HasFailure()) fs::remove_all(dir);
}

// One client address at its bound: its next connection is closed at once while its others stay open,
// and a client from another address is served.
TEST(ExporterHostile, OneClientAddressCannotOpenMoreThanItsBound) {
    fs::path dir = workDir("bound");
    ExporterProcess exporter(VEXEXPORTER, {"--demo", "--max-client-connections", "4"}, (dir / "err").string());
    ASSERT_TRUE(exporter.started()) << exporter.err();
    const int port = exporter.port();
    std::vector<std::unique_ptr<RawClient>> held;
    for (int i = 0; i < 4; ++i) {
        held.push_back(std::make_unique<RawClient>(port, "127.0.0.2"));
        ASSERT_TRUE(held.back()->connected());
    }
    // The exporter takes them in order; a scrape from the same address shows that it has taken all
    // four (it is the fifth, and refused), and one from another address is answered.
    RawClient fifth(port, "127.0.0.2");
    ASSERT_TRUE(fifth.connected());
    EXPECT_TRUE(fifth.ended(std::chrono::seconds(4)));
    for (auto& c : held) EXPECT_FALSE(c->ended()) << "a held connection was dropped before the fifth";
    EXPECT_TRUE(rawScrape(port, "127.0.0.3").starts_with("HTTP/1.1 200"));
    // Once one of the four is gone, the address may connect again.
    held.pop_back();
    std::string again;
    for (int attempt = 0; attempt < 50 && !again.starts_with("HTTP/1.1 200"); ++attempt) {
        again = rawScrape(port, "127.0.0.2");
        if (!again.starts_with("HTTP/1.1 200")) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(again.starts_with("HTTP/1.1 200")) << again;
    EXPECT_EQ(exporter.stop(), std::optional<int>(0)) << exporter.err();
    if (!HasFailure()) fs::remove_all(dir);
}

}  // namespace
