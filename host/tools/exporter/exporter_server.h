// The exporter's HTTP server (cpp-httplib): /metrics and /, behind the web configuration's TLS and
// basic authentication, with bounded requests and connections.
//
// At most maxConnections connections are served at once (the server's worker threads; more wait in
// the listening socket's queue); a client that sends nothing for readTimeout is dropped; a request
// body longer than 4 KiB is refused.  GET /metrics asks the shared scrape for a sample and renders it.
#ifndef VEX_HOST_TOOLS_EXPORTER_SERVER_H
#define VEX_HOST_TOOLS_EXPORTER_SERVER_H

#include <chrono>
#include <memory>
#include <string>

#include "host/tools/exporter/web_config.h"
#include "host/tools/metrics/metrics_scrape.h"

namespace vextools {

struct ExporterSettings {
    int maxConnections = 8;
    std::chrono::seconds readTimeout{5};
    std::string version;  // for vex_build_info
};

class ExporterServer {
public:
    ExporterServer(const WebConfig& web, const ExporterSettings& settings, SharedScrape::FanOut fanOut);
    ~ExporterServer();
    ExporterServer(const ExporterServer&) = delete;
    ExporterServer& operator=(const ExporterServer&) = delete;

    // Binds the listening socket (port 0: one the system chooses).  False and `*error` when it cannot,
    // or when the TLS certificate or key cannot be used.
    bool bind(const std::string& host, int port, std::string* error);
    int port() const;
    // Serves until stop(); false when the server ended for another reason.
    bool run();
    // From any thread, a signal's waiter included.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The page at /: what the exporter serves and where.
std::string exporterHomePage(const std::string& version);

}  // namespace vextools

#endif  // VEX_HOST_TOOLS_EXPORTER_SERVER_H
