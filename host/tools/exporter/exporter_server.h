// The exporter's HTTP server (cpp-httplib): its metrics (at /metrics unless told another path) and /,
// behind the web configuration's TLS and basic authentication, with its headers on every answer and
// bounded requests and connections.  The configuration is asked for at each connection (its TLS
// context) and each request (its users and headers), so that a reloaded one applies at once
// (live_web_config.h).
//
// Connections go through a ConnectionGate (connection_gate.h): each is read without blocking until it
// holds a whole request, which must come within readTimeout of the accept (or of the last response),
// however slowly its bytes arrive; only whole requests reach the maxConnections workers, so a slow,
// idle or half-sent client never holds one.  At most maxClientConnections connections from one client
// address and maxOpenConnections in all are open at once; more are closed as they are accepted.  A
// request body longer than 4 KiB is refused.  GET of the metrics' path answers the routes' metrics; GET
// /probe?target=NAME, where the routes have probe, answers that target's, and 400 with one line for a
// target it has not; where they have status, / is the status page and /status.json its data.  Every
// route is behind the same authentication.
#ifndef VEX_HOST_TOOLS_EXPORTER_SERVER_H
#define VEX_HOST_TOOLS_EXPORTER_SERVER_H

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "host/tools/exporter/exporter_log.h"
#include "host/tools/exporter/live_web_config.h"

namespace vextools {

struct ExporterSettings {
    int maxConnections = 8;                // requests handled at once
    int maxClientConnections = 256;        // connections open at once from one client address
    int maxOpenConnections = 4096;         // connections open at once in all (less where open files are fewer)
    std::chrono::seconds readTimeout{5};   // a whole request, and each write of a response
    std::string version;                   // for vex_build_info
    std::string metricsPath = "/metrics";  // checked by isTelemetryPath
    ExporterLog* log = nullptr;            // a debug line per request, when given
};

// A path the metrics can be served at: '/' and then letters, digits and - . _ ~ /, not "/" itself
// (the page) nor "/probe".
bool isTelemetryPath(const std::string& path);

// An answer of /probe: 200 and the target's metrics, 400 for a target it does not know, 503 when the
// target did not answer; the body of a failure is one line.
struct ProbeAnswer {
    int status = 200;
    std::string body;
};

// What the endpoints answer, each called from the server's threads.
struct ExporterRoutes {
    std::function<std::string()> metrics;  // GET of ExporterSettings::metricsPath
    // GET /probe?target=NAME; empty when the exporter serves one group (no /probe).
    std::function<ProbeAnswer(const std::string& target)> probe;
    // GET /status.json[?target=NAME], the status page's data (status_page.h), its files at / and
    // /assets/NAME; empty: / is a short page that says what is served.
    std::function<ProbeAnswer(const std::string& target)> status;
};

class ExporterServer {
public:
    // `web` is asked at each connection and request (and must outlive the server).
    ExporterServer(LiveWebConfig* web, const ExporterSettings& settings, ExporterRoutes routes);
    ~ExporterServer();
    ExporterServer(const ExporterServer&) = delete;
    ExporterServer& operator=(const ExporterServer&) = delete;

    // Binds the listening socket (port 0: one the system chooses).  False and `*error` when it cannot.
    bool bind(const std::string& host, int port, std::string* error);
    int port() const;
    // Serves until stop(); false when the server ended for another reason.
    bool run();
    // From any thread, a signal's waiter included.
    void stop();
    // Connections open now.
    int openConnections() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The page at /: what the exporter serves and where.
std::string exporterHomePage(const std::string& version, const std::string& metricsPath = "/metrics");

}  // namespace vextools

#endif  // VEX_HOST_TOOLS_EXPORTER_SERVER_H
