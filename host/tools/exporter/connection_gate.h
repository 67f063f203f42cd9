// The exporter's connections between the accept and the request handler: every connection is read by
// one poller thread until it holds a whole request, and only then handed to a worker, so that no worker
// ever waits on a slow, idle or half-sent client.
//
//   accept (the HTTP library's thread)  ->  admit()    refused at once past the bounds per client
//                                                      address and in all
//   poller thread                        ->  reads     TLS handshake and request bytes, without blocking,
//                                                      until the request is whole; dropped at its deadline
//   workers (GateSettings::workers)      ->  serve     the library's request handling over the bytes read,
//                                                      then the connection goes back to the poller to wait
//                                                      for its next request
//
// A request's deadline is whole: from the accept (or the end of the last response) to the request's
// last byte, the TLS handshake included, whatever the client sends in between; one byte does not
// reset it.  A whole request is: its header lines and the body its Content-Length announces; a header
// past maxHeaderBytes, a body past maxBodyBytes or a chunked body is handed over as it stands, for the
// library to answer (414, 431, 413, 400) or read on within the same deadline.
#ifndef VEX_HOST_TOOLS_EXPORTER_CONNECTION_GATE_H
#define VEX_HOST_TOOLS_EXPORTER_CONNECTION_GATE_H

#include <openssl/ssl.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace httplib {
class Stream;
}

namespace vextools {

struct GateSettings {
    std::chrono::milliseconds requestDeadline{5000};      // a whole request, see above
    std::chrono::milliseconds writeTimeout{5000};         // each write of a response that makes no progress
    int workers = 8;                                      // requests handled at once
    int maxPerClient = 256;                               // connections open at once from one address
    int maxOpen = 4096;                                   // connections open at once in all
    std::size_t maxHeaderBytes = std::size_t{64} * 1024;  // read before the library judges the request
    std::size_t maxBodyBytes = 4096;                      // the longest body waited for
    int keepAliveRequests = 100;                          // requests on one connection before it is closed
};

// Whether `bytes` hold a whole request as the gate waits for one (a header block and the body its
// Content-Length announces, or more than the bounds let it wait for).
bool requestIsWhole(std::string_view bytes, const GateSettings& settings);

class ConnectionGate {
public:
    // Serves one request read from the stream, as the library's request processing does: false when
    // the connection cannot go on; `connectionClosed` set when the client or the response closed it.
    using Serve = std::function<bool(httplib::Stream& stream, bool closeConnection, bool& connectionClosed)>;

    // The TLS context of a connection accepted now (a server's certificate may change while it
    // runs), asked on the accept thread.  An empty function for a plain server.
    using TlsContext = std::function<std::shared_ptr<SSL_CTX>()>;

    // `tls`: the contexts of a TLS server (a connection's handshake is done by the poller), or empty.
    ConnectionGate(const GateSettings& settings, TlsContext tls, Serve serve);
    ~ConnectionGate();
    ConnectionGate(const ConnectionGate&) = delete;
    ConnectionGate& operator=(const ConnectionGate&) = delete;

    // Takes an accepted socket (from the accept thread): closed at once when its client address or
    // the gate is at its bound, else read by the poller.
    void admit(int fd);
    // Ends the poller and the workers (a request being handled is finished first) and closes every
    // connection.  Idempotent.
    void stop();

    // Connections open now (for the tests and the bench).
    int openConnections() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vextools

#endif  // VEX_HOST_TOOLS_EXPORTER_CONNECTION_GATE_H
