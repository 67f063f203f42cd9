// The groups an exporter serves, and the targets file.
#include "host/tools/exporter/targets.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>

#include "host/common/plugin_facts.h"
#include "host/common/terminal_text.h"
#include "host/tools/hub/file_text.h"

namespace vextools {

// Opens a group database and turns its scrapes into metrics or status page text, and reads the
// file that names many groups. open() builds the session, then the scraper on its connection, then
// the shared scrape that uses both. Requests reach the data through shared_ alone: metrics() and
// status() each take a sample from it, and its callback calls reopenChanged() before it scrapes,
// then records the sample on board_. parseTargets(), wrapped by loadTargets(), gives names with
// paths, and renderTargetCounters() writes the probe counts kept for them.
std::unique_ptr<ServedGroup> ServedGroup::open(const HubOptions& hub,
                                               const std::vector<CollectorDefinition>& collectors,
                                               ScraperOptions options, Failure* failure) {
    HubSession::Opened opened = HubSession::open(hub);
    if (opened.session == nullptr) {
        failure->status = opened.failure.status;
        if (!opened.failure.message.empty()) failure->lines.push_back(opened.failure.message);
        return nullptr;
    }
    std::unique_ptr<ServedGroup> group(new ServedGroup());
    group->session_ = std::move(opened.session);
    group->session_->server()->setStatementDeadline(options.deadline);
    group->collectors_ = collectors;
    // Taken before the status page's collectors are appended, so it is also the index where those
    // begin: with 5 collectors given, metrics() keeps 0 to 4.
    group->metricsCollectors_ = collectors.size();
    for (CollectorDefinition& status : statusCollectors()) group->collectors_.push_back(std::move(status));
    group->scraper_ = std::make_unique<GroupScraper>(group->session_->connection(), group->collectors_, options);
    if (!group->scraper_->prepare(&failure->lines)) {
        failure->status = kHubBadCommandLine;
        // Tells the caller that the lines are about the collectors file, not the database;
        // openServed() picks their prefix by it.
        failure->collectors = true;
        return nullptr;
    }
    group->options_ = options;
    // The callbacks below keep this plain pointer. It stays good when the unique_ptr is returned,
    // as the group itself does not move, and members of the group hold the callbacks.
    ServedGroup* self = group.get();
    self->session_->tables().onRequestEnd = [self](const vexvtab::RequestSummary& request) {
        ++self->requests_[request.table];
    };
    self->shared_ = std::make_unique<SharedScrape>([self] {
        std::optional<ScrapeSample> refused = self->reopenChanged();
        if (!refused) {
            // Members whose turn comes after the scrape's deadline are not asked.
            self->session_->server()->setPassDeadline(std::chrono::steady_clock::now() + self->options_.deadline);
        }
        ScrapeSample sample = refused ? std::move(*refused) : self->scraper_->scrape();
        // Running totals since the group was opened: they are copied and not reset, and a refused
        // sample carries them too.
        sample.requests.assign(self->requests_.begin(), self->requests_.end());
        self->board_.record(sample,
                            std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count());
        return sample;
    });
    return group;
}

// Before a fan-out: a group file that changed on disk since it was opened (replaced by vexmkdb, or its
// schema changed in place) is opened anew and checked as at the start, so that the scrape reads the
// file there now.  When it cannot be, the scrape fails, each table with the reason (and a log line),
// rather than serve the file the exporter happened to open; the next scrape tries again.
std::optional<ScrapeSample> ServedGroup::reopenChanged() {
    if (!session_->changed()) return std::nullopt;
    scraper_.reset();  // its statements are the old connection's
    std::optional<HubFailure> failure = session_->reopen();
    std::vector<std::string> lines;
    if (!failure) {
        session_->server()->setStatementDeadline(options_.deadline);
        scraper_ = std::make_unique<GroupScraper>(session_->connection(), collectors_, options_);
        if (scraper_->prepare(&lines)) return std::nullopt;
        failure = HubFailure{kHubFailed, lines.empty() ? "its collectors do not compile on it" : lines.front()};
    } else {
        // reopenChanged() reset scraper_ above, and the shared scrape dereferences it whenever no
        // change is found, so it must not stay null after a failed reopen.
        scraper_ = std::make_unique<GroupScraper>(session_->connection(), collectors_, options_);
        (void)scraper_->prepare(&lines);
    }
    (void)std::fprintf(stderr, "vexexporter: the group database changed and is not served: %s\n",
                       failure->message.c_str());
    (void)std::fflush(stderr);
    // Only the tables are filled in. With no collectors, the sample takes the short way through
    // metrics().
    ScrapeSample refused;
    for (const vexhost::TableFacts* table : vexhost::kPluginTables)
        refused.tables.push_back({table->table, false, "the group database changed: " + failure->message, false});
    return refused;
}

// The sample is shared with other requests, so what the metrics leave out is left out of a copy.
// `result` must outlive `sample`, which refers into it.
std::string ServedGroup::metrics(std::string_view version) {
    SharedScrape::Result result = shared_->get();
    const ScrapeSample& sample = *result.sample;
    if (sample.collectors.size() <= metricsCollectors_) return renderMetrics(sample, result.counters, version);
    // The status page's collectors are its own, not metrics.
    ScrapeSample metricsOnly;
    // Relies on the sample holding its collectors in the order of collectors_. The size check
    // above keeps the end of this range inside the sample.
    metricsOnly.collectors.assign(sample.collectors.begin(),
                                  sample.collectors.begin() + static_cast<std::ptrdiff_t>(metricsCollectors_));
    // Fields are copied one by one: a field added to ScrapeSample and used by renderMetrics() has
    // to be added here as well.
    metricsOnly.tables = sample.tables;
    metricsOnly.seconds = sample.seconds;
    metricsOnly.fannedOut = sample.fannedOut;
    metricsOnly.requests = sample.requests;
    return renderMetrics(metricsOnly, result.counters, version);
}

std::string ServedGroup::status(std::string_view version) {
    SharedScrape::Result result = shared_->get();
    return board_.json(*result.sample, version);
}

namespace {

// Takes 1 to 64 ASCII characters. Names that pass hold no control characters or quotes, so the
// later mistakes quote them as they are.
bool isTargetName(std::string_view name) {
    if (name.empty() || name.size() > 64) return false;
    return std::ranges::all_of(name, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
               c == '.';
    });
}

}  // namespace

// A fault in the file's form ends the parse at once, while faults of single entries are collected
// so that one run reports them all. Good entries are added to `*targets` even then, so the list is
// for use only after true.
bool parseTargets(std::string_view text, const std::string& directory, TargetList* targets,
                  std::vector<std::string>* mistakes) {
    auto mistake = [&](int line, const std::string& why) {
        mistakes->push_back("line " + std::to_string(line) + ": " + why);
    };
    YAML::Node root;
    try {
        root = YAML::Load(std::string(text));
    } catch (const YAML::Exception& error) {
        mistake(error.mark.line + 1, "not YAML: " + vexhost::terminalSafe(error.msg));
        return false;
    }
    const YAML::Node& file = root;  // read through const: operator[] of a node that may change adds keys
    // IsMap() has to come first, as looking up a key in a scalar throws, and this is outside the
    // try.
    if (!file.IsMap() || file.size() != 1 || !file["targets"]) {
        mistake(root.IsDefined() && !root.IsNull() ? root.Mark().line + 1 : 1,
                "the file is not a map with the one key targets");
        return false;
    }
    const YAML::Node list = file["targets"];
    if (!list.IsMap() || list.size() == 0) {
        mistake(list.Mark().line + 1, "targets is not a map of names to group databases");
        return false;
    }
    std::set<std::string> names;
    for (const auto& entry : list) {
        // Copies of the entry's nodes (handles): a map iterator's -> hands out a temporary.
        const YAML::Node key = entry.first;
        const YAML::Node value = entry.second;
        const int line = key.Mark().line + 1;
        if (!key.IsScalar() || !isTargetName(key.Scalar())) {
            mistake(line, "a target's name is letters, digits, '_', '-' and '.', at most 64 of them");
            continue;
        }
        const std::string& name = key.Scalar();  // key, a copy, lives as long as the loop body
        // The name is taken before its value is checked, so a repeat is reported even if the first
        // entry had no file.
        if (!names.insert(name).second) {
            mistake(line, "the target '" + name + "' is given twice");
            continue;
        }
        // "plexa:" with nothing after it is a null, not a scalar; "plexa: ''" is an empty scalar.
        if (!value.IsScalar() || value.Scalar().empty()) {
            mistake(line, "the target '" + name + "' is not given a group database file");
            continue;
        }
        std::filesystem::path path(value.Scalar());
        // With directory /etc/vex, plexb_hub.db becomes /etc/vex/plexb_hub.db; an absolute path
        // stays as written.
        if (path.is_relative() && !directory.empty()) path = std::filesystem::path(directory) / path;
        targets->emplace_back(name, path.string());
    }
    // Success is judged by the whole vector, so the caller must pass it in empty.
    return mistakes->empty();
}

bool loadTargets(const std::string& path, TargetList* targets, std::vector<std::string>* mistakes) {
    std::optional<std::string> text = readFile(path);
    if (!text) {
        mistakes->push_back("cannot read " + vexhost::terminalSafe(path) + ": " + std::strerror(errno));
        return false;
    }
    // A vector of its own, so that lines already in `*mistakes` do not make a good file fail.
    std::vector<std::string> found;
    // For a bare file name the parent path is empty, and relative databases stay relative to the
    // working directory.
    if (parseTargets(*text, std::filesystem::path(path).parent_path().string(), targets, &found)) return true;
    for (const std::string& mistake : found) mistakes->push_back(vexhost::terminalSafe(path) + ", " + mistake);
    return false;
}

// Takes no lock: serveTargets() holds its mutex around the call, as probes change the counts
// meanwhile.
std::string renderTargetCounters(const std::vector<ProbeCounters>& targets, std::string_view version) {
    Exposition out;
    out.family("vex_probes_total", "counter", "Requests for the target's metrics at /probe.");
    // One loop per family, because the text format wants a family's samples together. A target not
    // yet probed is written with 0.
    for (const ProbeCounters& t : targets)
        out.sample({{"target", t.target}}, sampleValue(static_cast<double>(t.probes)));
    out.family("vex_probe_failures_total", "counter", "Probes of the target that its process did not answer.");
    for (const ProbeCounters& t : targets)
        out.sample({{"target", t.target}}, sampleValue(static_cast<double>(t.failures)));
    out.family("vex_build_info", "gauge", "Version of the exporter; always 1.");
    out.sample({{"version", version}}, "1");
    return out.take();
}

}  // namespace vextools
