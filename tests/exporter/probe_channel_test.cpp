// The channel between the exporter and a target's process, both ends in this process on a socket
// pair: answers reach their own askers whatever their order, an answer given up on is dropped and the
// channel stays in step, and a child that is gone or out of step ends the channel.
#include "host/tools/exporter/probe_channel.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using vextools::ProbeChannel;

struct Pair {
    int parent = -1;
    int child = -1;
};

Pair makePair() {
    int ends[2] = {-1, -1};
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    return {ends[0], ends[1]};
}

// The child's side written by hand, to answer out of order, late, or wrongly.
uint64_t readRequest(int fd, unsigned char* asked = nullptr) {
    unsigned char bytes[9];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = read(fd, bytes + got, sizeof bytes - got);
        if (n <= 0) return 0;
        got += static_cast<std::size_t>(n);
    }
    uint64_t id = 0;
    for (int i = 0; i < 8; ++i) id |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    if (asked != nullptr) *asked = bytes[8];
    return id;
}

std::string frame(uint64_t id, const std::string& body, uint32_t length) {
    std::string out;
    for (int i = 0; i < 8; ++i) out += static_cast<char>(id >> (8 * i));
    for (int i = 0; i < 4; ++i) out += static_cast<char>(length >> (8 * i));
    return out + body;
}

void writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        ASSERT_GT(n, 0);
        done += static_cast<std::size_t>(n);
    }
}

Clock::time_point inSeconds(int seconds) {
    return Clock::now() + std::chrono::seconds(seconds);
}

TEST(ProbeChannel, AnswersGoToTheirOwnAskersInAnyOrder) {
    Pair pair = makePair();
    ProbeChannel channel(pair.parent);
    auto first = std::async(std::launch::async, [&] { return channel.ask(inSeconds(30)); });
    const uint64_t firstId = readRequest(pair.child);
    auto second = std::async(std::launch::async, [&] { return channel.ask(inSeconds(30)); });
    const uint64_t secondId = readRequest(pair.child);
    ASSERT_NE(firstId, secondId);
    // The second asked is answered first, its body split across writes.
    const std::string secondFrame = frame(secondId, "second body\n", 12);
    writeAll(pair.child, secondFrame.substr(0, 5));
    writeAll(pair.child, secondFrame.substr(5));
    EXPECT_EQ(second.get(), std::optional<std::string>("second body\n"));
    writeAll(pair.child, frame(firstId, "first\n", 6));
    EXPECT_EQ(first.get(), std::optional<std::string>("first\n"));
    close(pair.child);
}

// An asker past its deadline gets nothing; the late answer, then, is dropped, and the next asker gets
// its own answer, not the stale one.
TEST(ProbeChannel, LateAnswerIsDroppedAndTheChannelStaysInStep) {
    Pair pair = makePair();
    ProbeChannel channel(pair.parent);
    EXPECT_EQ(channel.ask(Clock::now() + std::chrono::milliseconds(20)), std::nullopt);
    const uint64_t lateId = readRequest(pair.child);
    // Half of the late answer arrives before the next ask, the rest after it.
    const std::string late = frame(lateId, "stale\n", 6);
    writeAll(pair.child, late.substr(0, 7));
    std::promise<uint64_t> nextId;
    std::thread child([&] {
        const uint64_t id = readRequest(pair.child);
        nextId.set_value(id);
        writeAll(pair.child, late.substr(7) + frame(id, "fresh\n", 6));
    });
    EXPECT_EQ(channel.ask(inSeconds(30)), std::optional<std::string>("fresh\n"));
    child.join();
    EXPECT_NE(nextId.get_future().get(), lateId);
    EXPECT_FALSE(channel.ended());
    close(pair.child);
}

// What ends the channel: the child's end closed (the child gone), and a length past the longest
// answer (out of step).  An empty answer is the child's "none" and leaves the channel open.
TEST(ProbeChannel, EndsWhenTheChildIsGoneOrOutOfStep) {
    struct Case {
        const char* name;
        std::function<void(int fd, uint64_t id)> child;
        bool closes;  // the child's end is closed by the case
        bool ended;
    };
    const std::vector<Case> cases = {
        {"closed", [](int fd, uint64_t) { close(fd); }, true, true},
        {"closed mid-answer",
         [](int fd, uint64_t id) {
             writeAll(fd, frame(id, "par", 10));
             close(fd);
         },
         true, true},
        {"too long", [](int fd, uint64_t id) { writeAll(fd, frame(id, "", vextools::kLongestProbeAnswer + 1)); }, false,
         true},
        {"empty answer", [](int fd, uint64_t id) { writeAll(fd, frame(id, "", 0)); }, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pair pair = makePair();
        ProbeChannel channel(pair.parent);
        // Two askers at once: both see the end, whichever of them is reading.
        auto other = std::async(std::launch::async, [&] { return channel.ask(inSeconds(30)); });
        const uint64_t otherId = readRequest(pair.child);
        auto asked = std::async(std::launch::async, [&] { return channel.ask(inSeconds(30)); });
        const uint64_t id = readRequest(pair.child);
        c.child(pair.child, id);
        EXPECT_EQ(asked.get(), std::nullopt);
        if (!c.ended) writeAll(pair.child, frame(otherId, "other\n", 6));
        EXPECT_EQ(other.get(), c.ended ? std::nullopt : std::optional<std::string>("other\n"));
        EXPECT_EQ(channel.ended(), c.ended);
        if (c.ended) {
            EXPECT_EQ(channel.ask(inSeconds(30)), std::nullopt);
        }
        if (!c.closes) close(pair.child);
    }
}

// The child's end: requests answered by several threads at once (a slow answer holds up no other),
// each answer with its request's id; it ends when the parent's end closes.
TEST(ProbeChannel, ChildAnswersRequestsConcurrently) {
    Pair pair = makePair();
    std::mutex mutex;
    std::condition_variable changed;
    int entered = 0;
    bool released = false;
    int answered = 0;
    // The first request blocks until the second has been answered.
    auto answer = [&](vextools::ProbeAsk) -> std::string {
        std::unique_lock lock(mutex);
        const int mine = ++entered;
        changed.notify_all();
        if (mine == 1) changed.wait(lock, [&] { return released; });
        return "answer " + std::to_string(++answered) + "\n";
    };
    bool served = false;
    std::thread child([&] { served = vextools::serveProbeChannel(pair.child, 2, answer); });
    {
        ProbeChannel channel(pair.parent);
        auto blocked = std::async(std::launch::async, [&] { return channel.ask(inSeconds(30)); });
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return entered == 1; });
        }
        EXPECT_EQ(channel.ask(inSeconds(30)), std::optional<std::string>("answer 1\n"));
        {
            std::lock_guard lock(mutex);
            released = true;
            changed.notify_all();
        }
        EXPECT_EQ(blocked.get(), std::optional<std::string>("answer 2\n"));
    }
    child.join();
    EXPECT_TRUE(served);
    close(pair.child);
}

// What a request asks reaches the child: the metrics and the page's data each answered as asked, and a
// request for what the child does not know answered empty (the parent's "no answer"), in step.
TEST(ProbeChannel, EachRequestIsAnsweredForWhatItAsks) {
    Pair pair = makePair();
    auto answer = [](vextools::ProbeAsk what) -> std::string {
        return what == vextools::ProbeAsk::kStatus ? "{\"status\":1}" : "metrics\n";
    };
    std::thread child([&] { (void)vextools::serveProbeChannel(pair.child, 1, answer); });
    {
        ProbeChannel channel(pair.parent);
        EXPECT_EQ(channel.ask(inSeconds(30), vextools::ProbeAsk::kStatus),
                  std::optional<std::string>("{\"status\":1}"));
        EXPECT_EQ(channel.ask(inSeconds(30)), std::optional<std::string>("metrics\n"));
        EXPECT_EQ(channel.ask(inSeconds(30), static_cast<vextools::ProbeAsk>(7)), std::nullopt);
        EXPECT_FALSE(channel.ended());
        EXPECT_EQ(channel.ask(inSeconds(30), vextools::ProbeAsk::kMetrics), std::optional<std::string>("metrics\n"));
    }
    child.join();
    close(pair.child);
}

}  // namespace
