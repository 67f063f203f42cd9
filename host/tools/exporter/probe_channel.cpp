// The channel between a serving exporter and a target's process (probe_channel.h).
#include "host/tools/exporter/probe_channel.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

namespace vextools {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kIdBytes = 8;
constexpr std::size_t kRequestBytes = kIdBytes + 1;  // the id, then what is asked
constexpr std::size_t kHeaderBytes = 12;

void putUint(unsigned char* out, uint64_t value, std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

uint64_t getUint(const unsigned char* in, std::size_t bytes) {
    uint64_t value = 0;
    for (std::size_t i = 0; i < bytes; ++i) value |= static_cast<uint64_t>(in[i]) << (8 * i);
    return value;
}

// Reads exactly `size` bytes: false at the end of the stream or on an error (`*failed` set for an
// error other than the peer's end).
bool readExactly(int fd, unsigned char* out, std::size_t size, bool* failed) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = recv(fd, out + got, size - got, 0);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        *failed = n < 0 && errno != ECONNRESET;
        return false;
    }
    return true;
}

// Writes the header and the body whole; false when the socket refuses them.
bool writeAnswer(int fd, const unsigned char* header, const std::string& body) {
    iovec parts[2] = {{const_cast<unsigned char*>(header), kHeaderBytes},
                      {const_cast<char*>(body.data()), body.size()}};
    std::size_t first = 0;
    while (first < 2) {
        msghdr message{};
        message.msg_iov = parts + first;
        message.msg_iovlen = 2 - first;
        const ssize_t n = sendmsg(fd, &message, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        auto left = static_cast<std::size_t>(n);
        while (first < 2 && left >= parts[first].iov_len) {
            left -= parts[first].iov_len;
            ++first;
        }
        if (first < 2) {
            parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + left;
            parts[first].iov_len -= left;
        }
    }
    return true;
}

}  // namespace

ProbeChannel::ProbeChannel(int fd) : fd_(fd) {}

ProbeChannel::~ProbeChannel() {
    if (fd_ >= 0) ::close(fd_);
}

bool ProbeChannel::ended() {
    std::lock_guard lock(mutex_);
    return ended_;
}

std::optional<std::string> ProbeChannel::ask(Clock::time_point deadline, ProbeAsk what) {
    std::unique_lock lock(mutex_);
    if (ended_) return std::nullopt;
    const uint64_t id = nextId_++;
    unsigned char request[kRequestBytes];
    putUint(request, id, kIdBytes);
    request[kIdBytes] = static_cast<unsigned char>(what);
    // Never blocks: a child that reads no requests fills the socket's buffer, and the ask fails at once.
    const ssize_t sent = send(fd_, request, sizeof request, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent != static_cast<ssize_t>(sizeof request)) {
        // Part of a request leaves the stream out of step; a full buffer is the child's stall alone.
        if (sent >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) ended_ = true;
        return std::nullopt;
    }
    waiting_.insert(id);
    auto giveUp = [&]() -> std::optional<std::string> {
        waiting_.erase(id);
        return std::nullopt;
    };
    while (true) {
        if (auto answer = answers_.find(id); answer != answers_.end()) {
            std::string body = std::move(answer->second);
            answers_.erase(answer);
            waiting_.erase(id);
            // An empty answer is the child's word that it could not make one.
            if (body.empty()) return std::nullopt;
            return body;
        }
        if (ended_ || Clock::now() >= deadline) return giveUp();
        if (reading_) {
            // Another asker reads for all; it wakes this one when a frame came or it stopped reading.
            arrived_.wait_until(lock, deadline);
            continue;
        }
        reading_ = true;
        lock.unlock();
        const bool alive = readSome(deadline);
        lock.lock();
        reading_ = false;
        if (!alive) {
            ended_ = true;
        } else if (headerRead_ == kHeaderBytes && bodyRead_ == body_.size()) {
            // A whole answer: for its asker, or dropped when that one gave up.
            const uint64_t answered = getUint(header_, kIdBytes);
            if (waiting_.contains(answered)) answers_[answered] = std::move(body_);
            body_.clear();
            headerRead_ = 0;
            bodyRead_ = 0;
        }
        arrived_.notify_all();
    }
}

bool ProbeChannel::readSome(Clock::time_point deadline) {
    while (true) {
        ssize_t n = 0;
        if (headerRead_ < kHeaderBytes) {
            n = recv(fd_, header_ + headerRead_, kHeaderBytes - headerRead_, MSG_DONTWAIT);
            if (n > 0) {
                headerRead_ += static_cast<std::size_t>(n);
                if (headerRead_ < kHeaderBytes) continue;
                const uint64_t length = getUint(header_ + kIdBytes, kHeaderBytes - kIdBytes);
                if (length > kLongestProbeAnswer) return false;
                body_.resize(length);
                bodyRead_ = 0;
                if (length == 0) return true;
                continue;
            }
        } else {
            n = recv(fd_, body_.data() + bodyRead_, body_.size() - bodyRead_, MSG_DONTWAIT);
            if (n > 0) {
                bodyRead_ += static_cast<std::size_t>(n);
                if (bodyRead_ == body_.size()) return true;
                continue;
            }
        }
        if (n == 0) return false;  // the child's end is closed: it is gone
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return true;
        pollfd entry{fd_, POLLIN, 0};
        const int ready = poll(&entry, 1, static_cast<int>(std::min<long long>(left, 1000)));
        if (ready < 0 && errno != EINTR) return false;
    }
}

bool serveProbeChannel(int fd, int threads, const std::function<std::string(ProbeAsk what)>& answer) {
    std::mutex reading;  // one thread reads the next request, the others wait their turn
    std::mutex writing;  // one answer written whole at a time
    std::atomic<bool> failed{false};
    auto serve = [&] {
        while (true) {
            unsigned char request[kRequestBytes];
            {
                std::lock_guard lock(reading);
                bool readFailed = false;
                if (!readExactly(fd, request, sizeof request, &readFailed)) {
                    if (readFailed) failed = true;
                    // The others, waiting to read, find the same end.
                    ::shutdown(fd, SHUT_RD);
                    return;
                }
            }
            const unsigned char asked = request[kIdBytes];
            std::string body;
            if (asked == static_cast<unsigned char>(ProbeAsk::kMetrics) ||
                asked == static_cast<unsigned char>(ProbeAsk::kStatus))
                body = answer(static_cast<ProbeAsk>(asked));
            if (body.size() > kLongestProbeAnswer) body.clear();  // said as "no answer", in step
            unsigned char header[kHeaderBytes];
            std::copy_n(request, kIdBytes, header);
            putUint(header + kIdBytes, body.size(), kHeaderBytes - kIdBytes);
            std::lock_guard lock(writing);
            if (!writeAnswer(fd, header, body)) {
                // The parent is gone (its end closed): nothing more can be answered.
                ::shutdown(fd, SHUT_RDWR);
                return;
            }
        }
    };
    std::vector<std::thread> pool;
    for (int i = 1; i < std::max(1, threads); ++i) pool.emplace_back(serve);
    serve();
    for (std::thread& thread : pool) thread.join();
    return !failed.load();
}

void stopProbeChannel(int fd) {
    ::shutdown(fd, SHUT_RDWR);
}

}  // namespace vextools
