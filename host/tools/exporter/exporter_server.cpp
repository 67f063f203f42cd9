// The exporter's HTTP server on cpp-httplib.
#include "host/tools/exporter/exporter_server.h"

#include <httplib.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "host/tools/exporter/connection_gate.h"
#include "host/tools/exporter/status_page.h"

namespace vextools {
namespace {

constexpr int kListenBacklog = 128;

// The library listens with a backlog of 5: a burst of scrapes (several Prometheus servers, or a
// dashboard's panels) would overflow it, and the connections beyond it wait a second for the SYN's
// retry.  The listening socket on `port` is found among the process's descriptors and given a longer
// queue (listen again on a listening socket only changes its backlog).
bool raiseListenBacklog(int port) {
    for (int fd = 0; fd < 4096; ++fd) {
        int listening = 0;
        socklen_t length = sizeof listening;
        if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0 || listening == 0) continue;
        sockaddr_storage address{};
        socklen_t addressLength = sizeof address;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &addressLength) != 0) continue;
        int bound = -1;
        if (address.ss_family == AF_INET) bound = ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
        if (address.ss_family == AF_INET6) bound = ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
        if (bound == port) return listen(fd, kListenBacklog) == 0;
    }
    return false;
}

// The library's server with its connections handed to a ConnectionGate instead of its own worker
// threads: the accepted socket goes to the gate (on the accept thread, which never blocks on a
// client), and the gate's workers run the library's request processing over the bytes it read.
template <typename Base>
class GatedServer final : public Base {
public:
    template <typename... Args>
    explicit GatedServer(Args&&... args) : Base(std::forward<Args>(args)...) {}

    void setGate(ConnectionGate* gate) { gate_ = gate; }
    bool serveRequest(httplib::Stream& stream, bool closeConnection, bool& connectionClosed) {
        static const std::function<void(httplib::Request&)> kNoSetup;
        return this->process_request(stream, closeConnection, connectionClosed, kNoSetup);
    }

private:
    // Called by the library's accept loop for each accepted socket.
    bool process_and_close_socket(socket_t sock) override {
        gate_->admit(sock);
        return true;
    }

    ConnectionGate* gate_ = nullptr;
};

// Runs each task where it is given: the accept loop's only task is the hand-over to the gate.
class InlineTasks final : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override {}
};

// Room for the connections the gate may hold, the process's other descriptors beside them: the soft
// limit on open files raised towards the hard one.  The gate's bound in all when the hard limit is
// lower.
int roomForConnections(int wanted) {
    constexpr rlim_t kOtherDescriptors = 128;
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return wanted;
    const rlim_t needed = static_cast<rlim_t>(wanted) + kOtherDescriptors;
    if (limit.rlim_cur < needed) {
        limit.rlim_cur = std::min(needed, limit.rlim_max);
        (void)setrlimit(RLIMIT_NOFILE, &limit);
        (void)getrlimit(RLIMIT_NOFILE, &limit);
    }
    if (limit.rlim_cur <= kOtherDescriptors) return 1;
    return static_cast<int>(std::min<rlim_t>(static_cast<rlim_t>(wanted), limit.rlim_cur - kOtherDescriptors));
}

// The metrics' path as the library's route pattern, a regular expression: its dots escaped.
std::string routePattern(const std::string& path) {
    std::string pattern;
    for (char c : path) {
        if (c == '.') pattern += '\\';
        pattern += c;
    }
    return pattern;
}

// The response's body and its type, the body moved in: a scrape's text is not copied once more.
void setBody(httplib::Response& response, std::string&& body, const char* type) {
    response.body = std::move(body);
    response.set_header("Content-Type", type);
}

}  // namespace

bool isTelemetryPath(const std::string& path) {
    if (path.size() < 2 || path.size() > 256 || path.front() != '/' || path == "/probe" || path == "/status.json" ||
        path.rfind("/assets/", 0) == 0)
        return false;
    return path.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~/") ==
           std::string::npos;
}

struct ExporterServer::Impl {
    Impl(LiveWebConfig* liveWeb, ExporterSettings serverSettings, ExporterRoutes serverRoutes)
        : settings(std::move(serverSettings)), web(liveWeb), routes(std::move(serverRoutes)) {
        GateSettings gateSettings;
        gateSettings.requestDeadline = settings.readTimeout;
        gateSettings.writeTimeout = settings.readTimeout;
        gateSettings.workers = settings.maxConnections;
        gateSettings.maxPerClient = settings.maxClientConnections;
        gateSettings.maxOpen = roomForConnections(settings.maxOpenConnections);
        // The gate makes each TLS connection itself, with the context in force when it is accepted;
        // the library sees only the bytes of its requests.
        ConnectionGate::TlsContext tls;
        if (web->current()->tls != nullptr) tls = [liveWeb] { return liveWeb->current()->tls; };
        auto gated = std::make_unique<GatedServer<httplib::Server>>();
        gate = std::make_unique<ConnectionGate>(
            gateSettings, std::move(tls),
            [server = gated.get()](httplib::Stream& stream, bool closeConnection, bool& connectionClosed) {
                return server->serveRequest(stream, closeConnection, connectionClosed);
            });
        gated->setGate(gate.get());
        server = std::move(gated);
    }

    void route();
    void routeStatusPage();

    ExporterSettings settings;
    LiveWebConfig* web;
    ExporterRoutes routes;
    std::unique_ptr<httplib::Server> server;
    std::unique_ptr<ConnectionGate> gate;  // after the server: it goes first, its workers with it
    int port = -1;
    std::atomic<bool> stopping{false};
};

void ExporterServer::Impl::route() {
    server->new_task_queue = [] { return new InlineTasks(); };
    // The listening socket takes its port again at once after a restart (SO_REUSEADDR), but never
    // shares it: with the library's default SO_REUSEPORT, a second exporter on a busy port would listen
    // beside the first, each given some of the scrapes, instead of saying the port is in use.
    server->set_socket_options([](socket_t sock) {
        int yes = 1;
        (void)setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server->set_payload_max_length(4096);
    server->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
        const std::shared_ptr<BasicAuth> auth = web->current()->auth;
        if (!auth->enabled() || auth->admits(request.get_header_value("Authorization"))) {
            return httplib::Server::HandlerResponse::Unhandled;
        }
        response.status = 401;
        response.set_header("WWW-Authenticate", "Basic realm=\"vexexporter\"");
        response.set_content("Unauthorized\n", "text/plain; charset=utf-8");
        return httplib::Server::HandlerResponse::Handled;
    });
    // The configured headers on every answer: the refusals and the library's own errors too.
    server->set_post_routing_handler([this](const httplib::Request&, httplib::Response& response) {
        for (const auto& [name, value] : web->current()->config.headers) response.set_header(name, value);
    });
    if (settings.log != nullptr && settings.log->enabled(LogLevel::kDebug)) {
        server->set_logger([log = settings.log](const httplib::Request& request, const httplib::Response& response) {
            log->debug("request", {{"method", request.method},
                                   {"path", request.path},
                                   {"status", std::to_string(response.status)},
                                   {"remote", request.remote_addr}});
        });
    }
    server->Get(routePattern(settings.metricsPath), [this](const httplib::Request&, httplib::Response& response) {
        setBody(response, routes.metrics(), "text/plain; version=0.0.4; charset=utf-8");
    });
    if (routes.probe) {
        server->Get("/probe", [this](const httplib::Request& request, httplib::Response& response) {
            ProbeAnswer answer = routes.probe(request.get_param_value("target"));
            response.status = answer.status;
            setBody(response, std::move(answer.body),
                    answer.status == 200 ? "text/plain; version=0.0.4; charset=utf-8" : "text/plain; charset=utf-8");
        });
    }
    if (routes.status) {
        routeStatusPage();
        return;
    }
    server->Get("/", [this](const httplib::Request&, httplib::Response& response) {
        response.set_content(exporterHomePage(settings.version, settings.metricsPath), "text/html; charset=utf-8");
    });
}

// The status page's file at /, its others at /assets/NAME, and its data at /status.json.
void ExporterServer::Impl::routeStatusPage() {
    auto serveAsset = [](std::string_view name, httplib::Response& response) {
        std::optional<WebAsset> asset = webAsset(name);
        if (!asset) {
            response.status = 404;
            response.set_content("no such file\n", "text/plain; charset=utf-8");
            return;
        }
        response.set_content(asset->body.data(), asset->body.size(), std::string(asset->contentType));
    };
    // The page as served: its link to the metrics names the path they are served at.
    std::string page;
    if (std::optional<WebAsset> index = webAsset("index.html")) {
        page.assign(index->body.data(), index->body.size());
        const std::string stock = "<a href=\"/metrics\">/metrics</a>";
        if (const std::size_t at = page.find(stock); at != std::string::npos) {
            page.replace(at, stock.size(), "<a href=\"" + settings.metricsPath + "\">" + settings.metricsPath + "</a>");
        }
    }
    server->Get("/", [serveAsset, page = std::move(page)](const httplib::Request&, httplib::Response& response) {
        // The page and what it loads come from the exporter alone, and it is framed by no other page.
        response.set_header("Content-Security-Policy",
                            "default-src 'self'; img-src 'self' data:; object-src 'none'; base-uri 'none'; "
                            "frame-ancestors 'none'");
        response.set_header("X-Content-Type-Options", "nosniff");
        if (page.empty()) {
            serveAsset("index.html", response);
            return;
        }
        response.set_content(page, "text/html; charset=utf-8");
    });
    server->Get(R"(/assets/([A-Za-z0-9_.-]+))",
                [serveAsset](const httplib::Request& request, httplib::Response& response) {
                    serveAsset(request.matches[1].str(), response);
                });
    server->Get("/status.json", [this](const httplib::Request& request, httplib::Response& response) {
        ProbeAnswer answer = routes.status(request.get_param_value("target"));
        response.status = answer.status;
        response.set_header("Cache-Control", "no-store");
        response.set_content(answer.body, answer.status == 200 ? "application/json" : "text/plain; charset=utf-8");
    });
}

ExporterServer::ExporterServer(LiveWebConfig* web, const ExporterSettings& settings, ExporterRoutes routes)
    : impl_(std::make_unique<Impl>(web, settings, std::move(routes))) {
    impl_->route();
}

ExporterServer::~ExporterServer() {
    stop();
}

bool ExporterServer::bind(const std::string& host, int port, std::string* error) {
    errno = 0;
    if (port == 0) {
        impl_->port = impl_->server->bind_to_any_port(host);
    } else {
        impl_->port = impl_->server->bind_to_port(host, port) ? port : -1;
    }
    if (impl_->port < 0) {
        // The reason is the socket call's that failed (a port in use, an address not of this machine).
        const int why = errno;
        const std::string shown = host.find(':') == std::string::npos ? host : "[" + host + "]";
        *error = "cannot listen on " + shown + ":" + std::to_string(port) +
                 (why != 0 ? ": " + std::string(std::strerror(why)) : "");
        return false;
    }
    if (!raiseListenBacklog(impl_->port)) {
        *error = "cannot set the listening queue of " + host + ":" + std::to_string(impl_->port);
        return false;
    }
    return true;
}

int ExporterServer::port() const {
    return impl_->port;
}

bool ExporterServer::run() {
    bool served = impl_->server->listen_after_bind();
    if (impl_->gate != nullptr) impl_->gate->stop();
    return served || impl_->stopping.load();
}

void ExporterServer::stop() {
    impl_->stopping = true;
    impl_->server->stop();
}

int ExporterServer::openConnections() const {
    return impl_->gate == nullptr ? 0 : impl_->gate->openConnections();
}

std::string exporterHomePage(const std::string& version, const std::string& metricsPath) {
    return "<!DOCTYPE html>\n<html><head><title>vexexporter</title></head><body>\n"
           "<h1>vexexporter " +
           version +
           "</h1>\n"
           "<p>The group buffer pool tables VEXGBPPL and VEXGBPCL as Prometheus metrics: one fan-out over the "
           "group's members per scrape.</p>\n"
           "<p><a href=\"" +
           metricsPath + "\">" + metricsPath + "</a></p>\n</body></html>\n";
}

}  // namespace vextools
