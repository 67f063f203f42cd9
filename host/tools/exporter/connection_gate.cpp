// The exporter's connection gate (connection_gate.h): one poller, a pool of workers, and the stream
// a worker hands the HTTP library.
#include "host/tools/exporter/connection_gate.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

namespace vextools {
namespace {

using Clock = std::chrono::steady_clock;

// One client connection: its socket, its TLS session, the bytes read and not yet consumed.
struct Connection {
    // Nothing here frees the socket or the session on destruction: both are released in
    // ConnectionGate::Impl::close, so a live connection must end there. One holder owns it at a
    // time (the poller, a worker or a queue), which is why its fields are used without a lock.
    int fd = -1;
    SSL* ssl = nullptr;          // null on a plain server
    bool handshaken = false;     // the TLS handshake is done (always true on a plain server)
    bool wantsWrite = false;     // TLS needs the socket writable to go on
    bool peerClosed = false;     // the client sent its end of the stream
    std::string bytes;           // read from the client
    std::size_t consumed = 0;    // of `bytes`, read by the library
    Clock::time_point deadline;  // the whole request's
    std::string address;         // the client's, for the bound per address
    int served = 0;              // requests served on it

    // The view points into `bytes`, so an append or dropConsumed invalidates it. With 300 bytes
    // held and 200 consumed it shows the last 100.
    std::string_view unread() const { return std::string_view(bytes).substr(consumed); }
    // Called between requests rather than at each read: what stays is the start of a pipelined
    // next request, if the client sent one.
    void dropConsumed() {
        bytes.erase(0, consumed);
        consumed = 0;
    }
};

// The port is left out, so that the connections of one host are counted under one key of
// `perClient`.
std::string peerAddress(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&address)->sin_addr, text, sizeof text);
    } else if (address.ss_family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&address)->sin6_addr, text, sizeof text);
    }
    return text;
}

// When the socket call fails, `ip` and `port` keep what the caller put in them.
void socketEnds(int fd, bool peer, std::string& ip, int& port) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    auto* raw = reinterpret_cast<sockaddr*>(&address);
    if ((peer ? getpeername(fd, raw, &length) : getsockname(fd, raw, &length)) != 0) return;
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
        inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        port = ntohs(in->sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto* in = reinterpret_cast<const sockaddr_in6*>(&address);
        inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text);
        port = ntohs(in->sin6_port);
    }
    ip = text;
}

// Waits until `fd` is ready for `events` or `until` passes; false at the deadline or on an error.
bool waitFor(int fd, short events, Clock::time_point until) {
    // The time left is worked out anew on each turn, so neither a signal (EINTR) nor a slice that
    // ran out extends the wait. With 2500 ms left the slices are about 1000, 1000 and 500 ms; less
    // than a whole millisecond left counts as passed.
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) return false;
        pollfd entry{fd, events, 0};
        const int ready = poll(&entry, 1, static_cast<int>(std::min<long long>(left, 1000)));
        // An error or a hang-up on the socket also counts as ready: the read or write that follows
        // reports it.
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
    }
}

// The stream the library reads a request from and writes its response to: the bytes the poller read
// first, then the socket (or the TLS session), within the request's deadline for reads and the write
// timeout for each write.
class GateStream final : public httplib::Stream {
public:
    // The connection is borrowed, not owned: serveConnection keeps it alive while the library uses
    // the stream, and reads through the stream move its `consumed` mark.
    GateStream(Connection& connection, std::chrono::milliseconds writeTimeout)
        : c_(connection), writeTimeout_(writeTimeout) {}

    // Bytes already decrypted inside the TLS session are invisible to poll, hence the SSL_pending
    // test: without it a request whose last bytes sit there would seem unreadable until the
    // deadline.
    bool is_readable() const override {
        return !c_.unread().empty() || (c_.ssl != nullptr && SSL_pending(c_.ssl) > 0) ||
               waitFor(c_.fd, POLLIN, c_.deadline);
    }
    bool is_writable() const override { return waitFor(c_.fd, POLLOUT, Clock::now() + writeTimeout_); }

    ssize_t read(char* ptr, size_t size) override {
        // Bytes the poller read come first, to keep the stream in order. A short count is returned
        // rather than topped up from the socket, which could block: 10 bytes left and a `size` of
        // 4096 give 10.
        if (std::string_view unread = c_.unread(); !unread.empty()) {
            const std::size_t n = std::min(size, unread.size());
            std::copy_n(unread.data(), n, ptr);
            c_.consumed += n;
            return static_cast<ssize_t>(n);
        }
        while (true) {
            short waitEvents = POLLIN;
            if (c_.ssl != nullptr) {
                // SSL_read takes an int, so the size is capped at 1048576 before the cast; the
                // caller gets a short count and reads again.
                const int n = SSL_read(c_.ssl, ptr, static_cast<int>(std::min<size_t>(size, 1 << 20)));
                if (n > 0) return n;
                const int error = SSL_get_error(c_.ssl, n);
                // The client ended the TLS stream in good order: 0 is the end of the stream, as
                // recv gives it on a plain socket.
                if (error == SSL_ERROR_ZERO_RETURN) return 0;
                if (error == SSL_ERROR_WANT_WRITE) {
                    // TLS may have to send before it can read on, so the wait follows what the
                    // session asks for, not the direction of the call.
                    waitEvents = POLLOUT;
                } else if (error != SSL_ERROR_WANT_READ) {
                    ERR_clear_error();
                    return -1;
                }
            } else {
                const ssize_t n = recv(c_.fd, ptr, size, 0);
                if (n >= 0) return n;
                if (errno == EINTR) continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
            }
            // Ends at the request's deadline, which is not moved by bytes arriving: a body sent
            // one byte at a time gets no more time than any other.
            if (!waitFor(c_.fd, waitEvents, c_.deadline)) return -1;
        }
    }

    ssize_t write(const char* ptr, size_t size) override {
        // Set once per call, so retries within a write share one limit, while the next write
        // starts with a full timeout. A long response may thus take longer than `writeTimeout` as
        // long as each piece makes progress.
        const Clock::time_point until = Clock::now() + writeTimeout_;
        while (true) {
            short waitEvents = POLLOUT;
            if (c_.ssl != nullptr) {
                const int n = SSL_write(c_.ssl, ptr, static_cast<int>(std::min<size_t>(size, 1 << 20)));
                if (n > 0) return n;
                const int error = SSL_get_error(c_.ssl, n);
                if (error == SSL_ERROR_WANT_READ) {
                    waitEvents = POLLIN;
                } else if (error != SSL_ERROR_WANT_WRITE) {
                    ERR_clear_error();
                    return -1;
                }
            } else {
                // MSG_NOSIGNAL makes a write to a client that has gone fail with EPIPE; otherwise
                // SIGPIPE would by default end the whole process.
                const ssize_t n = send(c_.fd, ptr, size, MSG_NOSIGNAL);
                if (n >= 0) return n;
                if (errno == EINTR) continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
            }
            if (!waitFor(c_.fd, waitEvents, until)) return -1;
        }
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { socketEnds(c_.fd, true, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { socketEnds(c_.fd, false, ip, port); }
    socket_t socket() const override { return c_.fd; }

private:
    Connection& c_;
    std::chrono::milliseconds writeTimeout_;
};

// The value of header `name` (lower case, with its colon) in a header block, or nothing.
std::optional<std::string_view> headerValue(std::string_view header, std::string_view name) {
    // Goes line by line and returns the first match. Only the header's side is lowered, so `name`
    // must come in lower case; its colon keeps a longer header name with the same start from
    // matching. The returned view points into `header`.
    std::size_t at = 0;
    while (at < header.size()) {
        std::size_t end = header.find('\n', at);
        if (end == std::string_view::npos) end = header.size();
        std::string_view line = header.substr(at, end - at);
        // Moved on before the tests below, so that each `continue` goes to the next line.
        at = end + 1;
        if (line.size() < name.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < name.size() && same; ++i) {
            same = std::tolower(static_cast<unsigned char>(line[i])) == name[i];
        }
        if (!same) continue;
        std::string_view value = line.substr(name.size());
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        // Lines are cut at '\n' alone, so the '\r' of a CRLF ending is still on the value and
        // would spoil the digits test in requestIsWhole.
        while (!value.empty() && (value.back() == '\r' || value.back() == ' ' || value.back() == '\t'))
            value.remove_suffix(1);
        return value;
    }
    return std::nullopt;
}

}  // namespace

// Keeps no state between calls: the poller asks again as bytes come in, and serveConnection asks
// about what a served request left over. True means that waiting longer is pointless, not that the
// request is valid.
bool requestIsWhole(std::string_view bytes, const GateSettings& settings) {
    std::size_t end = bytes.find("\r\n\r\n");
    std::size_t endLength = 4;
    // A header block may also end in bare newlines, and the earlier of the two endings counts, so
    // that a blank line inside a body is not taken for the header's end. "GET / HTTP/1.1\n\n"
    // gives `end` 14 and a header of 16 bytes.
    if (std::size_t bare = bytes.find("\n\n");
        bare != std::string_view::npos && (end == std::string_view::npos || bare < end)) {
        end = bare;
        endLength = 2;
    }
    // Without an end of the header the answer is to wait, until the bytes reach the header bound
    // and the library is left to judge them.
    if (end == std::string_view::npos) return bytes.size() >= settings.maxHeaderBytes;
    const std::string_view header = bytes.substr(0, end + endLength);
    if (headerValue(header, "transfer-encoding:")) return true;  // the library reads the chunks
    const std::optional<std::string_view> length = headerValue(header, "content-length:");
    if (!length) return true;
    // Twelve digits at most keep the number far below the 64-bit limit, so stoull below can
    // neither overflow nor throw on a character that is no digit.
    if (length->empty() || length->size() > 12 || length->find_first_not_of("0123456789") != std::string_view::npos)
        return true;  // the library refuses it
    const std::size_t body = std::stoull(std::string(*length));
    // With a header of 50 bytes and a length of 10, 55 bytes held mean waiting (5 < 10) and 60 are
    // whole. A length of 5000 against a bound of 4096 is handed over at once, without its body.
    return body > settings.maxBodyBytes || bytes.size() - header.size() >= body;
}

struct ConnectionGate::Impl {
    Impl(const GateSettings& gateSettings, TlsContext context, Serve serveRequest)
        : settings(gateSettings), tls(std::move(context)), serve(std::move(serveRequest)) {}

    void pollLoop();
    void workLoop();
    // Reads what the connection has without blocking: false when it is to be closed.
    bool progress(Connection& c) const;
    void serveConnection(std::unique_ptr<Connection> c);
    void close(std::unique_ptr<Connection> c);
    // A full pipe already wakes the poller: a write that does not fit changes nothing.
    void wake() const {
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(wakeWrite, &byte, 1);
    }

    GateSettings settings;
    TlsContext tls;
    Serve serve;
    int wakeRead = -1;
    int wakeWrite = -1;
    std::thread poller;
    std::vector<std::thread> workers;

    mutable std::mutex mutex;  // guards what follows
    // Signalled when `ready` gains a request and when `stopping` is set; the poller does not wait
    // on it but is woken through the pipe.
    std::condition_variable readyChanged;
    bool stopping = false;
    bool stopped = false;
    std::vector<std::unique_ptr<Connection>> incoming;  // for the poller: admitted, or back from a worker
    std::deque<std::unique_ptr<Connection>> ready;      // whole requests, for the workers
    std::map<std::string, int> perClient;               // open connections per client address
    int open = 0;
};

// Run by the poller on a connection poll has reported. True covers both "read all there is for
// now" and "the client ended after a whole request"; the poll loop then decides by requestIsWhole
// what happens next.
bool ConnectionGate::Impl::progress(Connection& c) const {
    c.wantsWrite = false;
    if (!c.handshaken) {
        const int done = SSL_accept(c.ssl);
        if (done != 1) {
            // SSL_get_error looks at the thread's error queue, so it must come before the
            // clearing. The queue is shared by the sessions this thread drives: an entry left
            // behind could make another connection's next result look like a failure.
            const int error = SSL_get_error(c.ssl, done);
            ERR_clear_error();
            if (error == SSL_ERROR_WANT_READ) return true;
            if (error == SSL_ERROR_WANT_WRITE) {
                c.wantsWrite = true;
                return true;
            }
            return false;
        }
        // Goes straight on to reading: the client's first request may have arrived with the end of
        // the handshake, and poll might not report the socket again for it.
        c.handshaken = true;
    }
    char buffer[16384];
    // Reads until the socket has no more, or until the connection holds the header and body bounds
    // together, so that one client cannot grow the buffer without end.
    while (c.bytes.size() < settings.maxHeaderBytes + settings.maxBodyBytes) {
        if (c.ssl != nullptr) {
            const int n = SSL_read(c.ssl, buffer, sizeof buffer);
            if (n > 0) {
                c.bytes.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            const int error = SSL_get_error(c.ssl, n);
            ERR_clear_error();
            if (error == SSL_ERROR_WANT_READ) return true;
            if (error == SSL_ERROR_WANT_WRITE) {
                c.wantsWrite = true;
                return true;
            }
            // The session can give no more, but a request that is already whole is still answered;
            // `peerClosed` makes it the connection's last.
            c.peerClosed = true;
            return requestIsWhole(c.unread(), settings);
        }
        const ssize_t n = recv(c.fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            c.bytes.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        c.peerClosed = true;
        return n == 0 && requestIsWhole(c.unread(), settings);
    }
    return true;
}

// Takes the mutex itself, and std::mutex is not recursive, so callers must not hold it. It also
// gives back the counts admit took, and so must run once for each admitted connection.
void ConnectionGate::Impl::close(std::unique_ptr<Connection> c) {
    if (c->ssl != nullptr) {
        // The closing alert is sent only on a finished handshake and to a client that has not
        // ended its side; its result is ignored, since the socket is closed right after.
        if (c->handshaken && !c->peerClosed) (void)SSL_shutdown(c->ssl);
        SSL_free(c->ssl);
        ERR_clear_error();
    }
    ::shutdown(c->fd, SHUT_RDWR);
    ::close(c->fd);
    std::lock_guard lock(mutex);
    // An address's entry goes with its last connection, so the map holds only clients that have
    // one open.
    if (auto found = perClient.find(c->address); found != perClient.end() && --found->second <= 0) {
        perClient.erase(found);
    }
    --open;
}

void ConnectionGate::Impl::pollLoop() {
    // Owned by the poller thread alone, so reading from these connections needs no lock; others
    // reach it through `incoming`.
    std::vector<std::unique_ptr<Connection>> waiting;
    std::vector<pollfd> entries;
    while (true) {
        {
            std::lock_guard lock(mutex);
            if (stopping) break;
            for (auto& c : incoming) waiting.push_back(std::move(c));
            incoming.clear();
        }
        // Read what came; hand over whole requests; drop what is past its deadline.
        const Clock::time_point now = Clock::now();
        std::vector<std::unique_ptr<Connection>> kept;
        // The sleep is bounded by one second and cut shorter by the nearest deadline: with one
        // connection due in 300 ms, poll wakes after about 300.
        Clock::time_point nextDeadline = now + std::chrono::seconds(1);
        for (auto& c : waiting) {
            // Judged before the deadline and before any polling: a connection back from a worker
            // may already hold bytes, and a request completed just in time is still served.
            const bool whole = c->handshaken && !c->wantsWrite && requestIsWhole(c->unread(), settings);
            if (whole) {
                std::lock_guard lock(mutex);
                ready.push_back(std::move(c));
                readyChanged.notify_one();
            } else if (now >= c->deadline || c->peerClosed) {
                close(std::move(c));
            } else {
                nextDeadline = std::min(nextDeadline, c->deadline);
                kept.push_back(std::move(c));
            }
        }
        waiting = std::move(kept);
        // Entry 0 is the wake pipe, so the connection at waiting[i - 1] belongs to entries[i];
        // `waiting` must not change between here and the loop that reads the results.
        entries.assign(1, pollfd{wakeRead, POLLIN, 0});
        for (auto& c : waiting)
            entries.push_back(pollfd{c->fd, static_cast<short>(c->wantsWrite ? POLLOUT : POLLIN), 0});
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextDeadline - Clock::now()).count();
        // The cast cuts fractions off, so 2.7 ms would become 2 and poll would return just before
        // the deadline; the added millisecond avoids a round of useless turns.
        const int count = poll(entries.data(), entries.size(), static_cast<int>(std::max<long long>(wait, 0) + 1));
        if (count < 0 && errno != EINTR) break;
        if (entries[0].revents != 0) {
            // Emptied wholly, since many wakes may have piled up and one pass over `incoming`
            // serves them all. The read end does not block, which is what ends the loop.
            char drained[256];
            while (::read(wakeRead, drained, sizeof drained) > 0) {
            }
        }
        for (std::size_t i = 1; i < entries.size(); ++i) {
            if (entries[i].revents == 0) continue;
            Connection& c = *waiting[i - 1];
            // Only marks the connection, as closing it here would upset the pairing with
            // `entries`. The earliest possible deadline makes the next pass drop it, unless its
            // bytes already hold a whole request.
            if (!progress(c)) c.peerClosed = true, c.deadline = Clock::time_point::min();
        }
    }
    for (auto& c : waiting) close(std::move(c));
}

void ConnectionGate::Impl::serveConnection(std::unique_ptr<Connection> c) {
    GateStream stream(*c, settings.writeTimeout);
    while (true) {
        bool closed = false;
        bool stoppingNow = false;
        {
            std::lock_guard lock(mutex);
            stoppingNow = stopping;
        }
        // With a bound of 100 the hundredth request is the last. The library is told before it
        // answers, so that the response can announce the close.
        const bool last = ++c->served >= settings.keepAliveRequests || stoppingNow || c->peerClosed;
        const bool going = serve(stream, last, closed);
        if (!going || closed || last) {
            close(std::move(c));
            return;
        }
        c->dropConsumed();
        // The next request's time starts when this response ends, so idle time between requests
        // counts against it too.
        c->deadline = Clock::now() + settings.requestDeadline;
        if (c->bytes.empty() || !requestIsWhole(c->unread(), settings)) break;  // pipelined: served at once
    }
    std::lock_guard lock(mutex);
    // From this point the poller may own the connection and close it, so nothing may touch it
    // after the push.
    incoming.push_back(std::move(c));
    wake();
}

void ConnectionGate::Impl::workLoop() {
    while (true) {
        std::unique_ptr<Connection> c;
        {
            std::unique_lock lock(mutex);
            readyChanged.wait(lock, [&] { return stopping || !ready.empty(); });
            // Leaves even when `ready` still holds requests: stop closes those once the threads
            // have ended.
            if (stopping) return;
            c = std::move(ready.front());
            ready.pop_front();
        }
        serveConnection(std::move(c));
    }
}

ConnectionGate::ConnectionGate(const GateSettings& settings, TlsContext tls, Serve serve)
    : impl_(std::make_unique<Impl>(settings, std::move(tls), std::move(serve))) {
    int ends[2] = {-1, -1};
    // Neither end may block: the poller drains the pipe until it is empty, and wake is called with
    // the mutex held.
    if (pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) throw std::runtime_error("cannot make the poller's wake pipe");
    impl_->wakeRead = ends[0];
    impl_->wakeWrite = ends[1];
    impl_->poller = std::thread([this] { impl_->pollLoop(); });
    for (int i = 0; i < std::max(1, settings.workers); ++i) {
        impl_->workers.emplace_back([this] { impl_->workLoop(); });
    }
}

ConnectionGate::~ConnectionGate() {
    stop();
    ::close(impl_->wakeRead);
    ::close(impl_->wakeWrite);
}

void ConnectionGate::admit(int fd) {
    const std::string address = peerAddress(fd);
    {
        std::lock_guard lock(impl_->mutex);
        // The lookup creates an entry of 0 for a new address, which is erased again on refusal, so
        // that refused clients leave nothing behind. With a bound of 256, the 257th connection of
        // an address is closed.
        int& fromClient = impl_->perClient[address];
        if (impl_->stopping || fromClient >= impl_->settings.maxPerClient || impl_->open >= impl_->settings.maxOpen) {
            if (fromClient == 0) impl_->perClient.erase(address);
            ::close(fd);
            return;
        }
        ++fromClient;
        ++impl_->open;
    }
    // The place is already counted, so from here on a failure has to go through Impl::close, which
    // gives it back and closes `fd`.
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    c->address = address;
    c->deadline = Clock::now() + impl_->settings.requestDeadline;
    // A plain connection counts as handshaken from the start, which keeps progress from calling
    // SSL_accept on a null session.
    c->handshaken = !impl_->tls;
    (void)fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    // A response is written in pieces (its header, then its body): without this, a kept-alive
    // client's delayed acknowledgement holds the body back 40 ms behind the header.
    const int noDelay = 1;
    (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    if (impl_->tls) {
        // The connection holds its own reference to the context: a reload frees the old one after
        // the last connection made with it.
        std::shared_ptr<SSL_CTX> context = impl_->tls();
        c->ssl = context == nullptr ? nullptr : SSL_new(context.get());
        if (c->ssl == nullptr || SSL_set_fd(c->ssl, fd) != 1) {
            impl_->close(std::move(c));
            return;
        }
        SSL_set_accept_state(c->ssl);
    }
    std::lock_guard lock(impl_->mutex);
    impl_->incoming.push_back(std::move(c));
    impl_->wake();
}

void ConnectionGate::stop() {
    {
        std::lock_guard lock(impl_->mutex);
        // A later call returns at once, so the destructor may follow an explicit stop without
        // joining the threads twice.
        if (impl_->stopped) return;
        impl_->stopping = true;
        impl_->stopped = true;
        impl_->readyChanged.notify_all();
    }
    impl_->wake();
    // The threads are joined before the queues are emptied: a worker finishing a request may still
    // put its connection into `incoming`.
    if (impl_->poller.joinable()) impl_->poller.join();
    for (std::thread& worker : impl_->workers) worker.join();
    std::vector<std::unique_ptr<Connection>> left;
    {
        std::lock_guard lock(impl_->mutex);
        for (auto& c : impl_->incoming) left.push_back(std::move(c));
        for (auto& c : impl_->ready) left.push_back(std::move(c));
        impl_->incoming.clear();
        impl_->ready.clear();
    }
    // Closed outside the block above, because Impl::close takes the same mutex.
    for (auto& c : left) impl_->close(std::move(c));
}

int ConnectionGate::openConnections() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->open;
}

}  // namespace vextools
