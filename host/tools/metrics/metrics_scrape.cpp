// Gathering a scrape from the group tables through the collectors, and sharing a scrape among the
// requests that wait on it.
#include "host/tools/metrics/metrics_scrape.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_set>

#include "host/common/terminal_text.h"
#include "host/tools/hub/read_only_guard.h"
#include "host/vtab/group_vtab.h"

namespace vextools {
namespace {

using Clock = std::chrono::steady_clock;

// The fan-out's parts, in the order of its statement: VEXMEMBERS first, as reading it makes one
// request per group table, to its end, and keeps the rows for the scans of the same statement, so the
// two tables' parts read those requests again instead of asking the members twice; and a failed
// member is a row of VEXMEMBERS, where a table's own scan fails the statement.
constexpr std::array<const char*, 3> kParts = {"VEXMEMBERS", "VEXGBPPL", "VEXGBPCL"};
constexpr std::size_t kNoPart = kParts.size();

std::size_t partOf(const char* table, const char* database) {
    if (table == nullptr || database == nullptr || sqlite3_stricmp(database, "main") != 0) return kNoPart;
    for (std::size_t i = 0; i < kParts.size(); ++i) {
        if (sqlite3_stricmp(table, kParts[i]) == 0) return i;
    }
    return kNoPart;
}

std::string quoted(std::string_view name) {
    std::string out = "\"";
    for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

std::string text(sqlite3_stmt* stmt, int column) {
    const unsigned char* value = sqlite3_column_text(stmt, column);
    int length = sqlite3_column_bytes(stmt, column);
    return value == nullptr ? std::string()
                            : std::string(reinterpret_cast<const char*>(value), static_cast<std::size_t>(length));
}

struct Finalize {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalize>;

struct Deadline {
    Clock::time_point at;
};

// Stops a statement once its deadline has passed (between its steps).
int stopAtDeadline(void* context) {
    return Clock::now() >= static_cast<const Deadline*>(context)->at ? 1 : 0;
}

// vex_member_time_seconds(TIMESTAMP): the members' sample time as seconds since the epoch, NULL for a
// text that is not such a time.
void memberTimeSecondsFunction(sqlite3_context* context, int /*argc*/, sqlite3_value** argv) {
    const unsigned char* value = sqlite3_value_text(argv[0]);
    if (value == nullptr) {
        sqlite3_result_null(context);
        return;
    }
    std::optional<double> seconds = memberTimeSeconds(
        std::string_view(reinterpret_cast<const char*>(value), static_cast<std::size_t>(sqlite3_value_bytes(argv[0]))));
    if (seconds) {
        sqlite3_result_double(context, *seconds);
    } else {
        sqlite3_result_null(context);
    }
}

}  // namespace

// What the scraper's authorizer is told: whether the statement being compiled is the scraper's own
// (which may write its temporary tables), and the parts' columns a collector's statement reads.
struct ScraperAuthority {
    bool own = false;
    bool recording = false;
    std::array<std::set<std::string>, kParts.size()> columns;  // read by any collector
    std::array<bool, kParts.size()> read{};                    // by the collector being compiled
};

namespace {

int scraperAuthorizer(void* context, int action, const char* first, const char* second, const char* database,
                      const char* /*trigger*/) {
    auto* authority = static_cast<ScraperAuthority*>(context);
    if (authority->recording && action == SQLITE_READ) {
        std::size_t part = partOf(first, database);
        if (part != kNoPart) {
            authority->read[part] = true;
            if (second != nullptr && *second != '\0') authority->columns[part].insert(second);
        }
    }
    // The scraper's own statements fill and empty its temporary tables, in a transaction of their own.
    if (authority->own &&
        (action == SQLITE_TRANSACTION || (database != nullptr && std::string_view(database) == "temp")))
        return SQLITE_OK;
    return readOnlyVerdict(action, first, second, database);
}

}  // namespace

struct GroupScraper::Compiled {
    CollectorDefinition definition;
    Statement statement;
    std::vector<int> labelColumns;
    int valueColumn = -1;
    std::array<bool, kParts.size()> reads{};
    std::chrono::milliseconds minInterval{0};
    std::optional<Clock::time_point> collectedAt;
    CollectorResult last;  // kept to be served again within its minimum interval
    std::string header;    // the family's HELP and TYPE lines, made once
};

struct GroupScraper::Fanout {
    ScraperAuthority authority;
    Statement select;                             // the one statement over the three parts
    std::array<Statement, kParts.size()> insert;  // null for a part no collector reads
    std::array<Statement, kParts.size()> clear;
    Statement begin;  // BEGIN and COMMIT, compiled once: around the fan-out, and around the collectors
    Statement commit;
    std::array<std::size_t, kParts.size()> columnCount{};  // of the part's columns kept
    std::array<bool, kParts.size()> ok{};                  // the last fan-out's outcome per part
    std::array<std::string, kParts.size()> error;
};

GroupScraper::GroupScraper(sqlite3* db, std::vector<CollectorDefinition> collectors, ScraperOptions options)
    : db_(db), options_(options), fanout_(std::make_unique<Fanout>()) {
    for (CollectorDefinition& definition : collectors) {
        auto compiled = std::make_unique<Compiled>();
        compiled->definition = std::move(definition);
        compiled->minInterval = compiled->definition.minInterval.value_or(options_.minInterval);
        compiled->last.name = compiled->definition.name;
        collectors_.push_back(std::move(compiled));
    }
}

GroupScraper::~GroupScraper() {
    // The statements go before the authorizer's context does.
    collectors_.clear();
    if (fanout_ != nullptr) {
        fanout_->select.reset();
        for (Statement& s : fanout_->insert) s.reset();
        for (Statement& s : fanout_->clear) s.reset();
        sqlite3_set_authorizer(db_, nullptr, nullptr);
    }
}

namespace {

// Compiles `sql` as the single statement it must be; null and `*why` when it is not.
Statement compileOne(sqlite3* db, const std::string& sql, std::string* why) {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v3(db, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, &tail) !=
        SQLITE_OK) {
        *why = vexhost::terminalSafe(sqlite3_errmsg(db));
        sqlite3_finalize(stmt);
        return nullptr;
    }
    Statement statement(stmt);
    if (statement == nullptr) {
        *why = "the sql holds no statement";
        return nullptr;
    }
    std::string_view rest = tail == nullptr ? std::string_view() : std::string_view(tail);
    if (rest.find_first_not_of(" \t\r\n;") != std::string_view::npos) {
        *why = "the sql holds more than one statement";
        return nullptr;
    }
    if (sqlite3_stmt_readonly(stmt) == 0 || sqlite3_column_count(stmt) == 0) {
        *why = "the sql is not a SELECT";
        return nullptr;
    }
    return statement;
}

// One of the scraper's own statements, kept for every scrape; null when SQLite refuses it.
Statement compileOwn(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) == SQLITE_OK)
        return Statement(stmt);
    sqlite3_finalize(stmt);
    return nullptr;
}

// Runs a statement that returns no rows (BEGIN, COMMIT, DELETE), ready for its next run.  Its outcome
// is the connection's: a COMMIT with no transaction open (one a failed statement ended) changes nothing.
void stepOnce(sqlite3_stmt* stmt) {
    (void)sqlite3_step(stmt);
    (void)sqlite3_reset(stmt);
}

// One of the scraper's own statements run: admitted as its own, should SQLite compile it again.
void stepOwn(ScraperAuthority& authority, sqlite3_stmt* stmt) {
    authority.own = true;
    stepOnce(stmt);
    authority.own = false;
}

int resultColumn(sqlite3_stmt* stmt, const std::string& name) {
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        if (name == sqlite3_column_name(stmt, i)) return i;
    }
    return -1;
}

// The declared types of a part's columns, by name.
std::map<std::string, std::string> columnTypes(sqlite3* db, const char* table) {
    std::map<std::string, std::string> types;
    sqlite3_stmt* stmt = nullptr;
    const std::string sql = std::string("SELECT name, type FROM pragma_table_info('") + table + "')";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
        while (sqlite3_step(stmt) == SQLITE_ROW) types[text(stmt, 0)] = text(stmt, 1);
    }
    sqlite3_finalize(stmt);
    return types;
}

bool run(sqlite3* db, const char* sql, std::string* why) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    *why = vexhost::terminalSafe(message != nullptr ? message : sqlite3_errmsg(db));
    sqlite3_free(message);
    return false;
}

}  // namespace

namespace {

// Records a collector's mistake as "line N: collector 'NAME': why", the form every one of them takes.
void collectorMistake(std::vector<std::string>* mistakes, const GroupScraper::Compiled& c, int line,
                      const std::string& why) {
    mistakes->push_back("line " + std::to_string(line) + ": collector '" + vexhost::terminalSafe(c.definition.name) +
                        "': " + why);
}

// Compiles each collector once against the group tables themselves, to learn which parts it reads.
void learnReads(sqlite3* db, ScraperAuthority& authority,
                std::vector<std::unique_ptr<GroupScraper::Compiled>>& collectors, std::vector<std::string>* mistakes) {
    for (auto& collector : collectors) {
        authority.recording = true;
        authority.read = {};
        std::string why;
        Statement probe = compileOne(db, collector->definition.sql, &why);
        authority.recording = false;
        if (probe == nullptr) {
            collectorMistake(mistakes, *collector, collector->definition.sqlLine, why);
            continue;
        }
        collector->reads = authority.read;
    }
}

// The texts that make a part's temporary table and fill it, both closed.
struct PartTableSql {
    std::string create;
    std::string insert;
};

// The temporary table of a part, of the columns `kept`, typed as the group table declares them.
PartTableSql partTableSql(const char* table, const std::vector<std::string>& kept,
                          const std::map<std::string, std::string>& types) {
    std::string create = std::string("CREATE TEMP TABLE ") + table + "(";
    std::string insert = std::string("INSERT INTO temp.") + table + " VALUES (";
    for (std::size_t i = 0; i < kept.size(); ++i) {
        auto type = types.find(kept[i]);
        std::string declared = type == types.end() ? std::string() : type->second;
        create += (i == 0 ? "" : ", ") + quoted(kept[i]) + " " + declared;
        // The group tables' character columns compare without their trailing blanks; so do their copies.
        if (declared.starts_with("CHAR")) create += " COLLATE RTRIM";
        insert += i == 0 ? "?" : ", ?";
    }
    return {create + ")", insert + ")"};
}

// The one statement over the three parts: each part's kept columns, padded with NULLs to `width`.
std::string fanOutSql(const std::array<std::vector<std::string>, kParts.size()>& kept, std::size_t width) {
    std::string select;
    for (std::size_t part = 0; part < kParts.size(); ++part) {
        if (!select.empty()) select += " UNION ALL ";
        select += "SELECT " + std::to_string(part);
        for (const std::string& column : kept[part]) select += ", " + quoted(column);
        for (std::size_t i = kept[part].size(); i < width; ++i) select += ", NULL";
        select += std::string(" FROM main.") + kParts[part];
    }
    return select;
}

// Compiles a collector again, over the temporary tables, and finds its label and value columns.
void compileCollector(sqlite3* db, GroupScraper::Compiled& collector, std::vector<std::string>* mistakes) {
    std::string why;
    collector.statement = compileOne(db, collector.definition.sql, &why);
    if (collector.statement == nullptr) {
        collectorMistake(mistakes, collector, collector.definition.sqlLine, why);
        return;
    }
    sqlite3_stmt* stmt = collector.statement.get();
    for (const std::string& label : collector.definition.labels) {
        int column = resultColumn(stmt, label);
        if (column < 0)
            collectorMistake(mistakes, collector, collector.definition.line,
                             "the label '" + label + "' is not a column of its sql");
        collector.labelColumns.push_back(column);
    }
    collector.valueColumn = resultColumn(stmt, collector.definition.value);
    if (collector.valueColumn < 0) {
        collectorMistake(
            mistakes, collector, collector.definition.line,
            "the value '" + vexhost::terminalSafe(collector.definition.value) + "' is not a column of its sql");
    }
}

}  // namespace

bool GroupScraper::prepare(std::vector<std::string>* mistakes) {
    const std::size_t before = mistakes->size();
    ScraperAuthority& authority = fanout_->authority;
    if (sqlite3_create_function(db_, "vex_member_time_seconds", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                &memberTimeSecondsFunction, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_set_authorizer(db_, scraperAuthorizer, &authority) != SQLITE_OK) {
        mistakes->push_back(std::string("cannot set up the scrape's connection: ") + sqlite3_errmsg(db_));
        return false;
    }
    learnReads(db_, authority, collectors_, mistakes);
    if (mistakes->size() != before) return false;
    authority.own = true;
    const bool made = makeFanOut(mistakes);
    authority.own = false;
    if (!made) return false;
    for (auto& collector : collectors_) compileCollector(db_, *collector, mistakes);
    return mistakes->size() == before;
}

// Makes the temporary tables, of the columns read (a part read with none, as by count(*), keeps its
// first), and compiles the fan-out that fills them; false with a mistake when SQLite refuses any.
bool GroupScraper::makeFanOut(std::vector<std::string>* mistakes) {
    std::size_t width = 1;
    std::array<std::vector<std::string>, kParts.size()> kept;
    for (std::size_t part = 0; part < kParts.size(); ++part) {
        const bool read = std::ranges::any_of(collectors_, [part](const auto& c) { return c->reads[part]; });
        if (!read) continue;
        if (!makePartTable(part, &kept[part], mistakes)) return false;
        width = std::max(width, kept[part].size());
    }
    fanout_->select = compileOwn(db_, fanOutSql(kept, width));
    fanout_->begin = compileOwn(db_, "BEGIN");
    fanout_->commit = compileOwn(db_, "COMMIT");
    if (fanout_->select == nullptr || fanout_->begin == nullptr || fanout_->commit == nullptr) {
        mistakes->push_back(std::string("cannot compile the scrape's fan-out: ") + sqlite3_errmsg(db_));
        return false;
    }
    return true;
}

// Makes one part's temporary table of the columns read (`*kept`), and its insert and clear statements.
bool GroupScraper::makePartTable(std::size_t part, std::vector<std::string>* kept, std::vector<std::string>* mistakes) {
    const std::map<std::string, std::string> types = columnTypes(db_, kParts[part]);
    for (const std::string& column : fanout_->authority.columns[part]) kept->push_back(column);
    if (kept->empty() && !types.empty()) kept->push_back(types.begin()->first);
    const PartTableSql sql = partTableSql(kParts[part], *kept, types);
    std::string why;
    if (!run(db_, sql.create.c_str(), &why)) {
        mistakes->push_back(std::string("cannot make the scrape's table ") + kParts[part] + ": " + why);
        return false;
    }
    fanout_->insert[part] = compileOwn(db_, sql.insert);
    fanout_->clear[part] = compileOwn(db_, std::string("DELETE FROM temp.") + kParts[part]);
    if (fanout_->insert[part] == nullptr || fanout_->clear[part] == nullptr) {
        mistakes->push_back(std::string("cannot compile the scrape's statements of ") + kParts[part] + ": " +
                            sqlite3_errmsg(db_));
        return false;
    }
    fanout_->columnCount[part] = kept->size();
    return true;
}

namespace {

// The part that failed: the group table whose scan failed (the connection's last scan failure names
// it), else the part being read.  The parts before it ended; it and the parts after it are not whole.
std::size_t failedPart(std::size_t reached, const std::string& error, const vexhost::Status& scanFailure) {
    std::size_t failed = reached;
    for (std::size_t i = 1; i < kParts.size(); ++i) {
        if (!error.empty() && scanFailure.code() == vexhost::StatusCode::kTable && scanFailure.part() == kParts[i])
            failed = i;
    }
    return failed;
}

}  // namespace

bool GroupScraper::fanOut(Clock::time_point started) {
    Fanout& f = *fanout_;
    f.authority.own = true;
    stepOnce(f.begin.get());
    for (Statement& clear : f.clear) {
        if (clear != nullptr) {
            sqlite3_step(clear.get());
            sqlite3_reset(clear.get());
        }
    }
    Deadline deadline{started + options_.deadline};
    sqlite3_stmt* select = f.select.get();
    // The parts ended so far: a part ends when the next one's first row comes, or at the statement's end.
    std::size_t reached = 0;
    std::string error;
    sqlite3_progress_handler(db_, 1000, &stopAtDeadline, &deadline);
    const int rc = copyRows(select, &reached);
    sqlite3_progress_handler(db_, 0, nullptr, nullptr);
    if (rc == SQLITE_DONE) {
        reached = kParts.size();
    } else {
        error =
            rc == SQLITE_INTERRUPT ? "stopped at the scrape's deadline" : vexhost::terminalSafe(sqlite3_errmsg(db_));
    }
    // Which table's scan failed, read before anything else runs on the connection.
    const vexhost::Status scanFailure = vexvtab::lastScanFailure(db_);
    // The statement's scans end here, their requests with them, and the next fan-out starts anew.
    sqlite3_reset(select);
    stepOnce(f.commit.get());
    f.authority.own = false;

    const std::size_t failed = failedPart(reached, error, scanFailure);
    recordOutcomes(failed, error);
    fanoutSeconds_ = std::chrono::duration<double>(Clock::now() - started).count();
    return failed == kParts.size();
}

// Copies the fan-out's rows into the parts' tables; the last step's code, the last part seen in `*reached`.
int GroupScraper::copyRows(sqlite3_stmt* select, std::size_t* reached) {
    Fanout& f = *fanout_;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(select)) == SQLITE_ROW) {
        const auto part = static_cast<std::size_t>(sqlite3_column_int(select, 0));
        if (part >= kParts.size()) continue;
        *reached = std::max(*reached, part);
        sqlite3_stmt* insert = f.insert[part].get();
        if (insert == nullptr) continue;
        for (std::size_t i = 0; i < f.columnCount[part]; ++i) {
            sqlite3_bind_value(insert, static_cast<int>(i + 1), sqlite3_column_value(select, static_cast<int>(i + 1)));
        }
        int inserted = sqlite3_step(insert);
        sqlite3_reset(insert);
        if (inserted != SQLITE_DONE) {
            rc = inserted;
            break;
        }
    }
    return rc;
}

// Keeps each part's outcome, for the collectors that read it and the tables shown with every sample.
void GroupScraper::recordOutcomes(std::size_t failed, const std::string& error) {
    Fanout& f = *fanout_;
    tables_.clear();
    for (std::size_t i = 0; i < kParts.size(); ++i) {
        f.ok[i] = i < failed;
        f.error[i] = i == failed ? error : std::string(kParts[i]) + " was not read, as an earlier part failed";
        // VEXMEMBERS is told only when it failed itself.
        if (i == 0 && f.ok[i]) continue;
        if (f.ok[i]) {
            tables_.push_back({kParts[i], true, ""});
        } else {
            tables_.push_back(i == failed ? TableOutcome{kParts[i], false, error}
                                          : TableOutcome{kParts[i], false, "not read", false});
        }
    }
    // VEXMEMBERS's outcome, where it failed, comes after the tables', as the exposition has always shown it.
    if (!tables_.empty() && tables_.front().table == kParts[0])
        std::rotate(tables_.begin(), tables_.begin() + 1, tables_.end());
}

namespace {

// A row's value as the exposition writes it; none for NULL (no sample) or a non-number (`*error`).
std::optional<std::string> rowValue(sqlite3_stmt* stmt, int column, int64_t row, const CollectorDefinition& definition,
                                    std::string* error) {
    switch (sqlite3_column_type(stmt, column)) {
        case SQLITE_NULL:
            return std::nullopt;
        case SQLITE_INTEGER:
            return std::to_string(sqlite3_column_int64(stmt, column));
        case SQLITE_FLOAT:
            return sampleValue(sqlite3_column_double(stmt, column));
        default:
            *error = "row " + std::to_string(row) + ": the value '" + definition.value + "' is not a number";
            return std::nullopt;
    }
}

// Appends a row's series: the metric's name and, where it has labels, their values from the row.
void appendSeries(const CollectorDefinition& definition, sqlite3_stmt* stmt, const std::vector<int>& labelColumns,
                  std::string* out) {
    out->append(definition.name);
    if (definition.labels.empty()) return;
    *out += '{';
    for (std::size_t i = 0; i < definition.labels.size(); ++i) {
        if (i > 0) *out += ',';
        out->append(definition.labels[i]).append("=\"");
        const unsigned char* value = sqlite3_column_text(stmt, labelColumns[i]);
        const int length = sqlite3_column_bytes(stmt, labelColumns[i]);
        if (value != nullptr) {
            appendLabelValue(std::string_view(reinterpret_cast<const char*>(value), static_cast<std::size_t>(length)),
                             out);
        }
        *out += '"';
    }
    *out += '}';
}

// The series written so far into a family's text, as offsets into it: the text grows (and moves) as
// rows come, the offsets stay.
struct SeriesRange {
    std::size_t at;
    std::size_t length;
};
struct SeriesHash {
    const std::string* text;
    std::size_t operator()(const SeriesRange& r) const {
        return std::hash<std::string_view>{}(std::string_view(*text).substr(r.at, r.length));
    }
};
struct SeriesEqual {
    const std::string* text;
    bool operator()(const SeriesRange& a, const SeriesRange& b) const {
        const std::string_view all(*text);
        return all.substr(a.at, a.length) == all.substr(b.at, b.length);
    }
};

// Appends a sample line per row of the collector's statement to `*samples`, up to a row in error; the
// last step's code.
int readSamples(const GroupScraper::Compiled& collector, std::string* samples, std::string* error) {
    const CollectorDefinition& definition = collector.definition;
    // Each series once: written in place, then looked up among those before it.
    std::unordered_set<SeriesRange, SeriesHash, SeriesEqual> seen(16, SeriesHash{samples}, SeriesEqual{samples});
    sqlite3_stmt* stmt = collector.statement.get();
    int rc = SQLITE_ROW;
    int64_t row = 0;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        ++row;
        const std::optional<std::string> value = rowValue(stmt, collector.valueColumn, row, definition, error);
        if (!error->empty()) break;
        if (!value) continue;
        const std::size_t at = samples->size();
        appendSeries(definition, stmt, collector.labelColumns, samples);
        if (!seen.insert({at, samples->size() - at}).second) {
            *error = "row " + std::to_string(row) + ": a second row of the same labels";
            break;
        }
        samples->append(" ").append(*value).append("\n");
    }
    return rc;
}

}  // namespace

CollectorResult GroupScraper::collect(Compiled& collector, Clock::time_point now) {
    CollectorResult result;
    result.name = collector.definition.name;
    for (std::size_t part = 0; part < kParts.size(); ++part) {
        if (collector.reads[part] && !fanout_->ok[part]) {
            result.error = fanout_->error[part];
            return result;
        }
    }
    const CollectorDefinition& definition = collector.definition;
    if (collector.header.empty()) {
        Exposition family;
        family.family(definition.name, definition.type, definition.help);
        collector.header = family.take();
    }
    // The samples are written after the family's lines, in the text served.
    result.text = collector.header;
    Deadline deadline{now + definition.timeout.value_or(options_.deadline)};
    sqlite3_stmt* stmt = collector.statement.get();
    sqlite3_progress_handler(db_, 1000, &stopAtDeadline, &deadline);
    const int rc = readSamples(collector, &result.text, &result.error);
    sqlite3_progress_handler(db_, 0, nullptr, nullptr);
    if (result.error.empty() && rc != SQLITE_DONE) {
        result.error = rc == SQLITE_INTERRUPT ? "stopped at its timeout" : vexhost::terminalSafe(sqlite3_errmsg(db_));
    }
    sqlite3_reset(stmt);
    result.ok = result.error.empty();
    // A failed collector serves nothing, and one without samples no family lines.
    if (!result.ok || result.text.size() == collector.header.size()) result.text.clear();
    return result;
}

ScrapeSample GroupScraper::scrape() {
    const Clock::time_point started = Clock::now();
    ScrapeSample sample;
    auto due = [&](const Compiled& c) { return !c.collectedAt || started - *c.collectedAt >= c.minInterval; };
    const bool asks = std::ranges::any_of(collectors_, [&](const auto& c) {
        return !c->definition.followsFanOut && due(*c) && std::ranges::any_of(c->reads, [](bool read) { return read; });
    });
    if (asks) {
        (void)fanOut(started);
        sample.fannedOut = true;
    }
    // The collectors read in one transaction of their own: one snapshot of the group database for all,
    // and its lock taken once, not by each statement.
    // A follower (the status page's) collects in a scrape that fans out for the others, and only then.
    auto collectsNow = [&](const Compiled& c) { return c.definition.followsFanOut ? asks : due(c); };
    const bool collects = std::ranges::any_of(collectors_, [&](const auto& c) { return collectsNow(*c); });
    if (collects) stepOwn(fanout_->authority, fanout_->begin.get());
    for (auto& collector : collectors_) {
        if (collectsNow(*collector)) {
            CollectorResult fresh = collect(*collector, Clock::now());
            collector->collectedAt = started;
            // Kept only where a later scrape may serve it again.
            if (collector->minInterval.count() > 0 || collector->definition.followsFanOut) collector->last = fresh;
            sample.collectors.push_back(std::move(fresh));
        } else {
            sample.collectors.push_back(collector->last);
            // A follower not yet collected has no result: it serves an empty one, not yet ok.
            if (collector->collectedAt) {
                sample.collectors.back().ageSeconds =
                    std::chrono::duration<double>(started - *collector->collectedAt).count();
            }
        }
    }
    if (collects) stepOwn(fanout_->authority, fanout_->commit.get());
    sample.tables = tables_;
    sample.seconds = fanoutSeconds_;
    return sample;
}

SharedScrape::Result SharedScrape::get() {
    std::unique_lock lock(mutex_);
    ++counters_.scrapes;
    if (running_) {
        // Joins the scrape in progress: its sample is as fresh as a new one would be.
        const uint64_t waitingFor = generation_ + 1;
        done_.wait(lock, [&] { return generation_ >= waitingFor; });
        return {last_, counters_};
    }
    running_ = true;
    lock.unlock();
    std::shared_ptr<ScrapeSample> sample;
    try {
        sample = std::make_shared<ScrapeSample>(fanOut_());
    } catch (const std::exception& error) {
        sample = std::make_shared<ScrapeSample>();
        sample->fannedOut = true;
        sample->tables.push_back({"scrape", false, vexhost::terminalSafe(error.what())});
    }
    lock.lock();
    if (sample->fannedOut) {
        ++counters_.fanouts;
        if (std::ranges::any_of(sample->tables, [](const TableOutcome& t) { return !t.ok; })) ++counters_.failures;
    }
    last_ = std::move(sample);
    running_ = false;
    ++generation_;
    done_.notify_all();
    return {last_, counters_};
}

ScrapeCounters SharedScrape::counters() {
    std::lock_guard lock(mutex_);
    return counters_;
}

}  // namespace vextools
