// The channel between a serving exporter and a target's own process (target_process.h): one Unix
// stream socket pair made before the child starts, kept for the child's life, over which the parent
// asks for the target's metrics (or its status page's data) and the child answers them, in frames:
//
//   request   id (8 bytes, little-endian), what is asked (1 byte: a ProbeAsk)
//   answer    id (8 bytes), body length (4 bytes), body (the child's /metrics text, or /status.json's)
//
// The parent gives each request an id of its own; the child answers each request as soon as its
// metrics are made, on several threads, so that two requests that arrive while a fan-out runs share it
// (SharedScrape) and answers may come back in any order.  An answer whose asker has given up (past its
// deadline) is read and dropped, so the channel stays in step with a child that was slow once.  The
// socket pair is the whole of the channel's security: only the parent and that child hold its ends.
//
//   ProbeChannel         the parent's end: ask() from any thread, each with its own deadline
//   serveProbeChannel    the child's end: answers until the parent closes its end or stop is asked
#ifndef VEX_HOST_TOOLS_EXPORTER_PROBE_CHANNEL_H
#define VEX_HOST_TOOLS_EXPORTER_PROBE_CHANNEL_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace vextools {

// The longest answer taken from a child: a length beyond it is a child out of step, not a body.
constexpr uint32_t kLongestProbeAnswer = 256u * 1024 * 1024;

// What a request asks of the target.
enum class ProbeAsk : unsigned char {
    kMetrics = 0,  // its /metrics text
    kStatus = 1,   // its status page's data
};

class ProbeChannel {
public:
    // Takes `fd` (a stream socket, the parent's end), closed with the object.
    explicit ProbeChannel(int fd);
    ~ProbeChannel();
    ProbeChannel(const ProbeChannel&) = delete;
    ProbeChannel& operator=(const ProbeChannel&) = delete;

    // What is asked of the target, or nothing when the child does not answer by `deadline` or the
    // channel has ended (the child is gone, or sent what is not a frame).
    std::optional<std::string> ask(std::chrono::steady_clock::time_point deadline, ProbeAsk what = ProbeAsk::kMetrics);
    // Whether the channel has ended: no later ask can be answered.
    bool ended();

private:
    // Reads what the socket has towards the next answer, waiting until `deadline`; false when the
    // channel ended.  Called by one asker at a time, the mutex not held.
    bool readSome(std::chrono::steady_clock::time_point deadline);
    bool takeFrame();

    int fd_;
    std::mutex mutex_;  // guards what follows
    std::condition_variable arrived_;
    uint64_t nextId_ = 1;
    bool reading_ = false;                     // an asker is reading the socket for all
    bool ended_ = false;                       // the child is gone or out of step
    std::set<uint64_t> waiting_;               // ids whose askers still wait
    std::map<uint64_t, std::string> answers_;  // read for an asker that has not taken it yet
    // The answer being read: its header, then its body (the reader's alone while reading_).
    unsigned char header_[12] = {};
    std::size_t headerRead_ = 0;
    std::string body_;
    std::size_t bodyRead_ = 0;
};

// Answers the requests on `fd` (the child's end) with `answer(what)`, on `threads` threads, until the
// parent closes its end or `stop` is set and the socket shut down (stopProbeChannel).  A request for
// what the child does not know is answered empty (the parent's "no answer").  False when the channel
// failed for another reason (a read or a write error).
bool serveProbeChannel(int fd, int threads, const std::function<std::string(ProbeAsk what)>& answer);
// From any thread (a signal's waiter): ends serveProbeChannel on `fd`.
void stopProbeChannel(int fd);

}  // namespace vextools

#endif  // VEX_HOST_TOOLS_EXPORTER_PROBE_CHANNEL_H
