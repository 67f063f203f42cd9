// vexexporter: the group tables as Prometheus metrics over HTTP.
//
// Usage: vexexporter [--db FILE] [--web.listen-address HOST:PORT] [--web.config.file FILE] [options]
//   GET /metrics   the metrics of one scrape (metrics_text.h), in the text exposition format
//   GET /          a short page that says what the exporter serves
// Each scrape is one fan-out per table over the members, bounded by --scrape-timeout; requests that
// arrive while a fan-out runs share it (metrics_scrape.h).  A node that the database's MEMBER_ENDPOINT
// names is asked at its agent, as vexquery asks it (member_routing.h).  It listens on 127.0.0.1:9787
// unless told otherwise (port 0: one the system chooses), says where on stderr, and stops on SIGTERM
// or SIGINT.
//
// Exit status: 0 after a stop by signal; 1 when it cannot listen or serve; 2 for a bad command line
// or web configuration; 3 for a group database that cannot be opened, or whose member agents the
// route cannot reach (no gRPC in the build, TLS files that do not load).  Each failure is one line on
// stderr.
#include <httplib.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <csignal>
#include <ctime>
#include <map>
#include <optional>
#include <thread>

#include "host/common/plugin_facts.h"
#include "host/common/short_options.h"
#include "host/common/terminal_text.h"
#include "host/tools/exporter/exporter_server.h"
#include "host/tools/exporter/scrape_timeout_option.h"
#include "host/tools/exporter/web_config.h"
#include "host/tools/hub/hub_session.h"
#include "host/tools/hub/tool_place.h"

namespace {

enum ExitStatus { kOk = 0, kFailed = vextools::kHubFailed, kBadCommandLine = vextools::kHubBadCommandLine };

struct Options {
    std::string db;
    bool demo = false;
    std::string plugins;
    std::string listen = "127.0.0.1:9787";
    std::string webConfig;
    double scrapeTimeout = 10;
    int maxConnections = 8;
    int maxClientConnections = 256;
    std::string trace;
    std::string traceFile;
    vextools::MemberTls memberTls;  // towards the agents of MEMBER_ENDPOINT
    bool version = false;
};

int fail(int status, const std::string& message) {
    (void)std::fprintf(stderr, "vexexporter: %s\n", message.c_str());
    return status;
}

// HOST:PORT, the host a name or an IPv4 address, or [IPv6]:PORT.
bool parseListenAddress(const std::string& text, std::string* host, int* port) {
    std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
    *host = text.substr(0, colon);
    if (host->front() == '[' && host->back() == ']') *host = host->substr(1, host->size() - 2);
    const std::string portText = text.substr(colon + 1);
    if (portText.find_first_not_of("0123456789") != std::string::npos || portText.size() > 5) return false;
    *port = std::stoi(portText);
    return *port <= 65535 && !host->empty();
}

// SIGTERM and SIGINT end the server: blocked here, before any thread starts (the route to remote
// members starts gRPC's, which would otherwise take the signal and die of it), and awaited by one
// thread of ours (awaitStop), so that no handler runs inside the server's code.
sigset_t blockStopSignals() {
    sigset_t stopping;
    sigemptyset(&stopping);
    sigaddset(&stopping, SIGTERM);
    sigaddset(&stopping, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopping, nullptr);
    return stopping;
}

vextools::HubOptions hubOptions(const Options& options) {
    vextools::HubOptions hub;
    hub.tool = "vexexporter";
    hub.trace = options.trace;
    hub.traceFile = options.traceFile;
    hub.plugins = options.plugins;
    hub.db = options.db;
    hub.demo = options.demo;
    hub.memberTls = options.memberTls;
    return hub;
}

// Before a fan-out: a group file that changed on disk since it was opened (replaced by vexmkdb, or its
// schema changed in place) is opened anew and checked as at the start, so that the scrape reads the
// file there now.  When it cannot be, the scrape fails, each table with the reason (and a log line),
// rather than serve the file the exporter happened to open; the next scrape tries again.
std::optional<vextools::ScrapeSample> reopenChanged(vextools::HubSession& session, std::chrono::milliseconds deadline,
                                                    std::optional<vextools::GroupScraper>* scraper) {
    if (!session.changed()) return std::nullopt;
    scraper->reset();  // its statement is the old connection's
    std::optional<vextools::HubFailure> failure = session.reopen();
    scraper->emplace(session.connection(), deadline);
    if (!failure) {
        session.server()->setStatementDeadline(deadline);
        return std::nullopt;
    }
    (void)std::fprintf(stderr, "vexexporter: the group database changed and is not served: %s\n",
                       failure->message.c_str());
    vextools::ScrapeSample refused;
    for (const vexhost::TableFacts* table : vexhost::kPluginTables)
        refused.tables.push_back({table->table, false, "the group database changed: " + failure->message, false});
    return refused;
}

// Serves the session's group until a signal stops the server or it stops by itself.
int serveGroup(vextools::HubSession& session, const Options& options, const vextools::WebConfig& web,
               const std::string& host, int port, const sigset_t& stopping) {
    std::string error;
    auto deadline = std::chrono::milliseconds(static_cast<int64_t>(options.scrapeTimeout * 1000));
    session.server()->setStatementDeadline(deadline);
    std::optional<vextools::GroupScraper> scraper(std::in_place, session.connection(), deadline);
    // The plug-in requests, counted per table: one per table and scrape, whatever the scrapes share.
    // Requests end on the thread of the fan-out, one fan-out at a time (SharedScrape).
    std::map<std::string, uint64_t> requests;
    session.tables().onRequestEnd = [&requests](const vexvtab::RequestSummary& request) { ++requests[request.table]; };
    auto fanOut = [&] {
        if (std::optional<vextools::ScrapeSample> refused = reopenChanged(session, deadline, &scraper)) {
            refused->requests.assign(requests.begin(), requests.end());
            return *refused;
        }
        session.server()->setPassDeadline(std::chrono::steady_clock::now() + deadline);  // members after it not asked
        vextools::ScrapeSample sample = scraper->scrape();
        sample.requests.assign(requests.begin(), requests.end());
        return sample;
    };

    vextools::ExporterSettings settings;
    settings.maxConnections = options.maxConnections;
    settings.maxClientConnections = options.maxClientConnections;
    settings.version = VEX_VERSION;
    vextools::ExporterServer server(web, settings, fanOut);
    if (!server.bind(host, port, &error)) return fail(kFailed, error);

    std::atomic<bool> ended{false};
    std::thread waiter([&] {
        // Wakes every 200 ms to see whether the server ended by itself.
        const timespec wake{0, 200'000'000};
        while (!ended.load()) {
            if (sigtimedwait(&stopping, nullptr, &wake) > 0) {
                server.stop();
                return;
            }
        }
    });
    (void)std::fprintf(stderr, "vexexporter: listening on %s://%s:%d/metrics\n", web.tls() ? "https" : "http",
                       host.c_str(), server.port());
    (void)std::fflush(stderr);
    bool served = server.run();
    ended = true;
    waiter.join();
    return served ? kOk : fail(kFailed, "the server stopped serving");
}

int serve(const Options& options) {
    const sigset_t stopping = blockStopSignals();
    std::string host;
    int port = 0;
    vextools::WebConfig web;
    vextools::HubOptions hub = hubOptions(options);
    hub.check = [&]() -> std::optional<vextools::HubFailure> {
        if (!parseListenAddress(options.listen, &host, &port)) {
            return vextools::HubFailure{
                kBadCommandLine, "--web.listen-address " + vexhost::terminalSafe(options.listen) + " is not HOST:PORT"};
        }
        std::string error;
        if (!options.webConfig.empty() && !vextools::loadWebConfig(options.webConfig, &web, &error))
            return vextools::HubFailure{kBadCommandLine, "web configuration " + error};
        return std::nullopt;
    };
    vextools::HubSession::Opened opened = vextools::HubSession::open(hub);
    if (opened.session == nullptr) return fail(opened.failure.status, opened.failure.message);
    return serveGroup(*opened.session, options, web, host, port, stopping);
}

int runTool(int argc, char** argv) {
    Options options;
    CLI::App app{"The group tables (VEXGBPPL, VEXGBPCL) as Prometheus metrics at /metrics.", "vexexporter"};
    app.add_option("--db", options.db,
                   "group database: a SQLite database file, or a script of INSERTs loaded after the schema")
        ->type_name("FILE");
    app.add_flag("--demo", options.demo, "serve the demonstration group database (instead of --db)");
    app.add_option("--plugins", options.plugins, "directory of the plug-in libraries (default: beside the tool)")
        ->type_name("DIR");
    app.add_option("--web.listen-address", options.listen, "where to listen (default 127.0.0.1:9787)")
        ->type_name("HOST:PORT");
    app.add_option("--web.config.file", options.webConfig, "TLS and basic authentication settings")->type_name("FILE");
    app.add_option("--scrape-timeout", options.scrapeTimeout, "deadline of a scrape in seconds (default 10)")
        ->type_name("SECONDS")
        ->check(vextools::scrapeTimeoutCheck());
    app.add_option("--max-connections", options.maxConnections, "requests handled at once (default 8)")
        ->type_name("N")
        ->check(CLI::Range(1, 256));
    app.add_option("--max-client-connections", options.maxClientConnections,
                   "connections open at once from one client address (default 256)")
        ->type_name("N")
        ->check(CLI::Range(1, 4096));
    app.add_option("--trace", options.trace, "trace settings, e.g. '*=ERROR;VEXGBPPL=ALL'")->type_name("SETTINGS");
    app.add_option("--trace-file", options.traceFile, "write the trace to FILE instead of stderr")->type_name("FILE");
    app.add_option("--member-cert", options.memberTls.cert, "the hub's certificate towards member agents (PEM)")
        ->type_name("FILE");
    app.add_option("--member-key", options.memberTls.key, "its private key (PEM)")->type_name("FILE");
    app.add_option("--member-ca", options.memberTls.ca, "the authority of the agents' certificates (PEM)")
        ->type_name("FILE");
    app.add_flag("--version", options.version, "the exporter's version");
    app.footer(
        "Exit status: 0 after a stop by SIGTERM or SIGINT, 1 it cannot listen or serve, 2 a bad command line or\n"
        "web configuration, 3 a group database that cannot be opened, or whose member agents cannot be reached.\n"
        "Each failure is one line on stderr.");
    if (std::string refused = vexhost::refusedShortOption(argc, argv); !refused.empty())
        return fail(kBadCommandLine, refused + " (see vexexporter --help)");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        return app.exit(help);
    } catch (const CLI::ParseError& error) {
        return fail(kBadCommandLine, vexhost::terminalSafe(error.what()) + " (see vexexporter --help)");
    }
    if (options.version) {
        std::printf("vexexporter " VEX_VERSION " (cpp-httplib " CPPHTTPLIB_VERSION ")\n%s",
                    vextools::licenceLine().c_str());
        return std::fflush(stdout) == 0 ? kOk : fail(kFailed, "cannot write the output");
    }
    return serve(options);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return runTool(argc, argv);
    } catch (const std::exception& error) {
        return fail(kFailed, vexhost::terminalSafe(error.what()));
    }
}
