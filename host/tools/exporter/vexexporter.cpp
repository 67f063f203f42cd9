// vexexporter: the group tables as Prometheus metrics over HTTP.
//
// Usage: vexexporter [--db FILE | --targets FILE] [--collectors FILE] [--web.listen-address HOST:PORT]
//                    [--web.config.file FILE] [options]
//   GET /metrics              the metrics of one scrape (metrics_text.h), in the text exposition format;
//                             with --targets, the exporter's own counters per target (another path
//                             with --web.telemetry-path)
//   GET /probe?target=NAME    with --targets: that target's metrics (400 and one line for another name)
//   GET /                     the status page: the group at a glance, refreshing itself; with --targets,
//                             the list of targets, each a link to /?target=NAME, that target's page
//   GET /status.json          the page's data, of a scrape shared with /metrics (status_page.h); with
//                             --targets, ?target=NAME asks that target's process (400 for another name)
// The metrics are the collectors file's (collectors_file.h; by default the one in the tools' data).
// Each scrape is one fan-out per table over the members, bounded by --scrape-timeout; requests that
// arrive while a fan-out runs share it, and a collector's result is served again within its minimum
// interval (metrics_scrape.h).  Each target has its own session and fan-out (targets.h).  A node that the database's
// MEMBER_ENDPOINT names is asked at its agent, as vexquery asks it (member_routing.h).  It listens on 127.0.0.1:9787
// unless told otherwise (port 0: one the system chooses), says where on stderr, and stops on SIGTERM
// or SIGINT.  Its own lines while it serves (where it listens, a reload of the web configuration, with
// --log.level debug each request) are log lines, logfmt or JSON (exporter_log.h).
//
// Exit status: 0 after a stop by signal; 1 when it cannot listen or serve; 2 for a bad command line,
// web configuration, collectors file (a line per mistake) or targets file; 3 for a group database that cannot be
// opened, or whose member agents the route cannot reach (no gRPC in the build, TLS files that do not load).  Each
// failure is one line on stderr.
#include <httplib.h>
#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "host/common/short_options.h"
#include "host/common/terminal_text.h"
#include "host/tools/exporter/exporter_log.h"
#include "host/tools/exporter/exporter_server.h"
#include "host/tools/exporter/live_web_config.h"
#include "host/tools/exporter/scrape_timeout_option.h"
#include "host/tools/exporter/target_process.h"
#include "host/tools/exporter/targets.h"
#include "host/tools/exporter/web_config.h"
#include "host/tools/hub/hub_session.h"
#include "host/tools/hub/tool_main.h"
#include "host/tools/hub/tool_place.h"
#include "host/tools/metrics/collectors_file.h"

namespace {

enum ExitStatus { kOk = 0, kFailed = vextools::kHubFailed, kBadCommandLine = vextools::kHubBadCommandLine };

struct Options {
    std::string db;
    bool demo = false;
    std::string plugins;
    std::string listen = "127.0.0.1:9787";
    std::string webConfig;
    std::string telemetryPath = "/metrics";
    std::string logLevel = "info";
    std::string logFormat = "logfmt";
    std::string collectors;  // empty: the default collectors file of the tools' data
    std::string targets;
    double minInterval = 0;
    double scrapeTimeout = 10;
    int maxConnections = 8;
    int maxClientConnections = 256;
    std::string trace;
    std::string traceFile;
    vextools::MemberTls memberTls;  // towards the agents of MEMBER_ENDPOINT
    bool version = false;
    int probeChannel = -1;  // a target's process: the descriptor of its parent's channel (target_process.h)
};

int fail(int status, const std::string& message) {
    (void)std::fprintf(stderr, "vexexporter: %s\n", message.c_str());
    return status;
}

// HOST:PORT, the host a name or an IPv4 address, or [IPv6]:PORT.
bool parseListenAddress(const std::string& text, std::string* host, int* port) {
    std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon + 1 == text.size()) return false;
    // ":PORT", as Prometheus's exporters take it: every interface, IPv6 and IPv4 alike.
    *host = colon == 0 ? std::string("::") : text.substr(0, colon);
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

// Serves `routes` until a signal stops the server or it stops by itself.
int serveRoutes(vextools::ExporterRoutes routes, vextools::LiveWebConfig* web, const std::string& host, int port,
                const Options& options, vextools::ExporterLog* log, const sigset_t& stopping) {
    std::string error;
    vextools::ExporterSettings settings;
    settings.version = VEX_VERSION;
    settings.maxConnections = options.maxConnections;
    settings.maxClientConnections = options.maxClientConnections;
    settings.metricsPath = options.telemetryPath;
    settings.log = log;
    const bool tls = web->current()->tls != nullptr;
    vextools::ExporterServer server(web, settings, std::move(routes));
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
    // An IPv6 address is written in brackets, so that the line is a URL.
    const std::string shown = host.find(':') == std::string::npos ? host : "[" + host + "]";
    log->info("listening on " + std::string(tls ? "https" : "http") + "://" + shown + ":" +
              std::to_string(server.port()) + options.telemetryPath);
    bool served = server.run();
    ended = true;
    waiter.join();
    return served ? kOk : fail(kFailed, "the server stopped serving");
}

// A target's process: its group's metrics for each request of its parent's channel, until the
// parent closes it or a signal stops the process.
int serveChannel(vextools::ServedGroup& group, const Options& options, const sigset_t& stopping) {
    struct stat channel {};
    if (fstat(options.probeChannel, &channel) != 0 || !S_ISSOCK(channel.st_mode))
        return fail(kBadCommandLine, "--probe-channel " + std::to_string(options.probeChannel) + " is not a socket");
    std::atomic<bool> ended{false};
    std::thread waiter([&] {
        const timespec wake{0, 200'000'000};
        while (!ended.load()) {
            if (sigtimedwait(&stopping, nullptr, &wake) > 0) {
                vextools::stopProbeChannel(options.probeChannel);
                return;
            }
        }
    });
    (void)std::fprintf(stderr, "vexexporter: %s\n", vextools::TargetProcess::kServingLine);
    (void)std::fflush(stderr);
    const bool served =
        vextools::serveProbeChannel(options.probeChannel, options.maxConnections, [&group](vextools::ProbeAsk what) {
            return what == vextools::ProbeAsk::kStatus ? group.status(VEX_VERSION) : group.metrics(VEX_VERSION);
        });
    ended = true;
    waiter.join();
    return served ? kOk : fail(kFailed, "its parent's channel failed");
}

// The command line of a target's own process: the group, and the settings that its scrapes share with
// this exporter's (the listening address and web configuration are its own, target_process.h).
std::vector<std::string> targetArgs(const Options& options, const std::string& collectors, const std::string& db) {
    std::vector<std::string> args = {"--db",
                                     db,
                                     "--collectors",
                                     std::filesystem::absolute(collectors).string(),
                                     "--min-interval",
                                     std::to_string(options.minInterval),
                                     "--scrape-timeout",
                                     std::to_string(options.scrapeTimeout),
                                     "--max-connections",
                                     std::to_string(options.maxConnections),
                                     "--max-client-connections",
                                     std::to_string(options.maxClientConnections)};
    auto pass = [&](const char* option, const std::string& value) {
        if (value.empty()) return;
        args.emplace_back(option);
        args.push_back(value);
    };
    pass("--plugins", options.plugins);
    pass("--trace", options.trace);
    pass("--member-cert", options.memberTls.cert);
    pass("--member-key", options.memberTls.key);
    pass("--member-ca", options.memberTls.ca);
    return args;
}

// Each line of `lines` on stderr, after `prefix`; `status` returned.
int failLines(int status, const std::string& prefix, const std::vector<std::string>& lines) {
    for (const std::string& line : lines) (void)fail(status, prefix + line);
    return status;
}

// What the exporter reads before it serves: where it listens, the web configuration, the collectors
// and the targets, and the mistakes of their files (each a line), filled in by checkStartup.
struct Startup {
    std::string host;
    int port = 0;
    std::unique_ptr<vextools::LiveWebConfig> web;
    vextools::ExporterLog* log = nullptr;
    std::vector<vextools::CollectorDefinition> collectors;
    vextools::TargetList targets;
    std::vector<std::string> mistakes;  // of the collectors or the targets file, each line printed
    std::string mistaken;               // which: "collectors " or "targets "
    std::string collectorsFile;
    vextools::ScraperOptions scraping;
};

// The exporter's checks of its command line, which the hub session runs before it opens the group.
std::optional<vextools::HubFailure> checkStartup(const Options& options, Startup* startup) {
    if (!parseListenAddress(options.listen, &startup->host, &startup->port)) {
        return vextools::HubFailure{
            kBadCommandLine, "--web.listen-address " + vexhost::terminalSafe(options.listen) + " is not HOST:PORT"};
    }
    if (!vextools::isTelemetryPath(options.telemetryPath)) {
        return vextools::HubFailure{kBadCommandLine, "--web.telemetry-path " +
                                                         vexhost::terminalSafe(options.telemetryPath) +
                                                         " is not a path ('/' and letters, digits, - . _ ~ /; "
                                                         "not / nor /probe)"};
    }
    std::string error;
    startup->web = options.webConfig.empty() ? vextools::LiveWebConfig::fixed(vextools::WebConfig{}, &error)
                                             : vextools::LiveWebConfig::watch(options.webConfig, startup->log, &error);
    if (startup->web == nullptr) return vextools::HubFailure{kBadCommandLine, "web configuration " + error};
    if (!options.targets.empty() && (!options.db.empty() || options.demo))
        return vextools::HubFailure{kBadCommandLine, "--targets names the groups: give no --db or --demo with it"};
    if (startup->collectorsFile.empty()) {
        return vextools::HubFailure{
            kFailed, "cannot find the default collectors file (monitoring/vex_collectors.yml); give --collectors FILE"};
    }
    if (!vextools::loadCollectors(startup->collectorsFile, &startup->collectors, &startup->mistakes)) {
        startup->mistaken = "collectors ";
        return vextools::HubFailure{kBadCommandLine, ""};
    }
    if (!options.targets.empty() && !vextools::loadTargets(options.targets, &startup->targets, &startup->mistakes)) {
        startup->mistaken = "targets ";
        return vextools::HubFailure{kBadCommandLine, ""};
    }
    return std::nullopt;
}

// Opens one group: null after its failure's lines are printed, `*status` the exit status.
std::unique_ptr<vextools::ServedGroup> openServed(const Startup& startup, const vextools::HubOptions& group,
                                                  const std::string& target, int* status) {
    vextools::ServedGroup::Failure failure;
    std::unique_ptr<vextools::ServedGroup> served =
        vextools::ServedGroup::open(group, startup.collectors, startup.scraping, &failure);
    if (served != nullptr) return served;
    *status = failure.status;
    if (!startup.mistakes.empty()) {
        (void)failLines(failure.status, startup.mistaken, startup.mistakes);
    } else if (failure.collectors) {
        (void)failLines(failure.status, "collectors " + vexhost::terminalSafe(startup.collectorsFile) + ", ",
                        failure.lines);
    } else {
        (void)failLines(failure.status, target.empty() ? "" : "target " + target + ": ", failure.lines);
    }
    return served;
}

// Starts each target's own exporter process (target_process.h): false after the failure's lines.
bool startTargets(const Options& options, const Startup& startup,
                  std::vector<std::unique_ptr<vextools::TargetProcess>>* processes, int* status) {
    for (const auto& [name, path] : startup.targets) {
        vextools::TargetProcess::Launch launch;
        launch.name = name;
        launch.program = "/proc/self/exe";
        launch.args = targetArgs(options, startup.collectorsFile, path);
        // The child bounds its own scrape by its deadline (each member statement's, one table after
        // the other); this only keeps a request from waiting on a child that no longer answers.
        launch.scrapeBound = 3 * startup.scraping.deadline + std::chrono::seconds(5);
        std::vector<std::string> lines;
        std::unique_ptr<vextools::TargetProcess> process = vextools::TargetProcess::start(launch, &lines, status);
        if (process == nullptr) {
            (void)failLines(*status, "target " + name + ": ", lines);
            return false;
        }
        processes->push_back(std::move(process));
    }
    return true;
}

// Many groups, each served by an exporter process of its own: /probe?target=NAME asks that process,
// and /metrics answers the exporter's own counters of the probes.
int serveTargets(const Options& options, Startup& startup, const vextools::HubOptions& hub, const sigset_t& stopping) {
    if (std::optional<vextools::HubFailure> refused = hub.check()) {
        if (!startup.mistakes.empty()) return failLines(refused->status, startup.mistaken, startup.mistakes);
        return fail(refused->status, refused->message);
    }
    int status = kFailed;
    std::vector<std::unique_ptr<vextools::TargetProcess>> processes;
    if (!startTargets(options, startup, &processes, &status)) return status;
    std::vector<vextools::ProbeCounters> counters;
    for (const auto& target : startup.targets) counters.push_back({target.first, 0, 0});
    std::mutex counting;
    vextools::ExporterRoutes routes;
    routes.metrics = [&] {
        std::lock_guard lock(counting);
        return vextools::renderTargetCounters(counters, VEX_VERSION);
    };
    routes.probe = [&](const std::string& target) -> vextools::ProbeAnswer {
        for (std::size_t i = 0; i < startup.targets.size(); ++i) {
            if (startup.targets[i].first != target) continue;
            std::optional<std::string> metrics = processes[i]->metrics();
            std::lock_guard lock(counting);
            ++counters[i].probes;
            if (metrics) return {200, std::move(*metrics)};
            ++counters[i].failures;
            return {503, "the target '" + target + "' did not answer\n"};
        }
        return {400, target.empty() ? std::string("no target: give /probe?target=NAME\n")
                                    : "unknown target '" + vexhost::terminalSafe(target) + "'\n"};
    };
    // The status page lists the targets, each a link to its own page of the target's process.
    routes.status = [&](const std::string& target) -> vextools::ProbeAnswer {
        if (target.empty()) return {200, vextools::targetListJson(startup.targets)};
        for (std::size_t i = 0; i < startup.targets.size(); ++i) {
            if (startup.targets[i].first != target) continue;
            if (std::optional<std::string> page = processes[i]->status()) return {200, std::move(*page)};
            return {503, "the target '" + target + "' did not answer\n"};
        }
        return {400, "unknown target '" + vexhost::terminalSafe(target) + "'\n"};
    };
    status =
        serveRoutes(std::move(routes), startup.web.get(), startup.host, startup.port, options, startup.log, stopping);
    for (auto& process : processes) process->stop();
    return status;
}

int serve(const Options& options) {
    const sigset_t stopping = blockStopSignals();
    // The options were checked by the command line's parser.
    vextools::ExporterLog log(vextools::parseLogLevel(options.logLevel).value_or(vextools::LogLevel::kInfo),
                              vextools::parseLogFormat(options.logFormat).value_or(vextools::LogFormat::kLogfmt));
    Startup startup;
    startup.log = &log;
    startup.collectorsFile = options.collectors.empty() ? vextools::defaultCollectorsPath() : options.collectors;
    startup.scraping.deadline = std::chrono::milliseconds(static_cast<int64_t>(options.scrapeTimeout * 1000));
    startup.scraping.minInterval = std::chrono::milliseconds(static_cast<int64_t>(options.minInterval * 1000));
    vextools::HubOptions hub = hubOptions(options);
    hub.check = [&] { return checkStartup(options, &startup); };
    if (!options.targets.empty()) return serveTargets(options, startup, hub, stopping);
    int status = kFailed;
    std::unique_ptr<vextools::ServedGroup> group = openServed(startup, hub, "", &status);
    if (group == nullptr) return status;
    if (options.probeChannel >= 0) return serveChannel(*group, options, stopping);
    vextools::ExporterRoutes routes;
    routes.metrics = [&group] { return group->metrics(VEX_VERSION); };
    routes.status = [&group](const std::string& target) -> vextools::ProbeAnswer {
        if (!target.empty()) return {400, "this exporter serves one group (no --targets): give no target\n"};
        return {200, group->status(VEX_VERSION)};
    };
    return serveRoutes(std::move(routes), startup.web.get(), startup.host, startup.port, options, &log, stopping);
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
    app.add_option("--web.config.file", options.webConfig,
                   "TLS, basic authentication and headers, read again when the file changes")
        ->type_name("FILE");
    app.add_option("--web.telemetry-path", options.telemetryPath, "the path of the metrics (default /metrics)")
        ->type_name("PATH");
    app.add_option("--log.level", options.logLevel, "the least level of the log lines (default info)")
        ->type_name("debug|info|warn|error")
        ->check(CLI::IsMember({"debug", "info", "warn", "error"}));
    app.add_option("--log.format", options.logFormat, "the form of the log lines (default logfmt)")
        ->type_name("logfmt|json")
        ->check(CLI::IsMember({"logfmt", "json"}));
    app.add_option(
           "--collectors", options.collectors,
           "the collectors file: the metrics and their SQL (default: monitoring/vex_collectors.yml of the data)")
        ->type_name("FILE");
    app.add_option("--targets", options.targets,
                   "serve many groups at /probe?target=NAME: a file of names and group databases (instead of --db)")
        ->type_name("FILE");
    app.add_option("--min-interval", options.minInterval,
                   "serve a collector's last result for this long (default 0: collect at each scrape)")
        ->type_name("SECONDS")
        ->check(CLI::Range(0.0, 3600.0));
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
    // A target's process, started by the exporter that serves --targets; not for people.
    app.add_option("--probe-channel", options.probeChannel)->group("")->check(CLI::NonNegativeNumber);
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
    return vextools::runToolBody("vexexporter", kFailed, [&] { return runTool(argc, argv); });
}
