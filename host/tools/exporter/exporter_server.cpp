// The exporter's HTTP server on cpp-httplib.
#include "host/tools/exporter/exporter_server.h"

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>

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

}  // namespace

struct ExporterServer::Impl {
    Impl(const WebConfig& web, ExporterSettings serverSettings, ExporterRoutes serverRoutes)
        : settings(std::move(serverSettings)), auth(web.users), routes(std::move(serverRoutes)) {
        if (web.tls()) {
            server =
                std::make_unique<httplib::SSLServer>(web.certFile.c_str(), web.keyFile.c_str(),
                                                     web.clientCaFile.empty() ? nullptr : web.clientCaFile.c_str());
        } else {
            server = std::make_unique<httplib::Server>();
        }
    }

    void route();

    ExporterSettings settings;
    BasicAuth auth;
    ExporterRoutes routes;
    std::unique_ptr<httplib::Server> server;
    int port = -1;
    std::atomic<bool> stopping{false};
};

void ExporterServer::Impl::route() {
    const auto workers = static_cast<std::size_t>(settings.maxConnections);
    server->new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
    server->set_read_timeout(settings.readTimeout);
    server->set_write_timeout(settings.readTimeout);
    server->set_keep_alive_timeout(settings.readTimeout.count());
    server->set_payload_max_length(4096);
    server->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
        if (!auth.enabled() || auth.admits(request.get_header_value("Authorization"))) {
            return httplib::Server::HandlerResponse::Unhandled;
        }
        response.status = 401;
        response.set_header("WWW-Authenticate", "Basic realm=\"vexexporter\"");
        response.set_content("Unauthorized\n", "text/plain; charset=utf-8");
        return httplib::Server::HandlerResponse::Handled;
    });
    server->Get("/metrics", [this](const httplib::Request&, httplib::Response& response) {
        response.set_content(routes.metrics(), "text/plain; version=0.0.4; charset=utf-8");
    });
    if (routes.probe) {
        server->Get("/probe", [this](const httplib::Request& request, httplib::Response& response) {
            ProbeAnswer answer = routes.probe(request.get_param_value("target"));
            response.status = answer.status;
            response.set_content(answer.body, answer.status == 200 ? "text/plain; version=0.0.4; charset=utf-8"
                                                                   : "text/plain; charset=utf-8");
        });
    }
    server->Get("/", [this](const httplib::Request&, httplib::Response& response) {
        response.set_content(exporterHomePage(settings.version), "text/html; charset=utf-8");
    });
}

ExporterServer::ExporterServer(const WebConfig& web, const ExporterSettings& settings, ExporterRoutes routes)
    : impl_(std::make_unique<Impl>(web, settings, std::move(routes))) {
    impl_->route();
}

ExporterServer::~ExporterServer() {
    stop();
}

bool ExporterServer::bind(const std::string& host, int port, std::string* error) {
    if (!impl_->server->is_valid()) {
        *error = "cannot use the TLS certificate and key of the web configuration";
        return false;
    }
    if (port == 0) {
        impl_->port = impl_->server->bind_to_any_port(host);
    } else {
        impl_->port = impl_->server->bind_to_port(host, port) ? port : -1;
    }
    if (impl_->port < 0) {
        *error = "cannot listen on " + host + ":" + std::to_string(port);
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
    return served || impl_->stopping.load();
}

void ExporterServer::stop() {
    impl_->stopping = true;
    impl_->server->stop();
}

std::string exporterHomePage(const std::string& version) {
    return "<!DOCTYPE html>\n<html><head><title>vexexporter</title></head><body>\n"
           "<h1>vexexporter " +
           version +
           "</h1>\n"
           "<p>The group buffer pool tables VEXGBPPL and VEXGBPCL as Prometheus metrics: one fan-out over the "
           "group's members per scrape.</p>\n"
           "<p><a href=\"/metrics\">/metrics</a></p>\n</body></html>\n";
}

}  // namespace vextools
