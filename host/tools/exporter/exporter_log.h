// The exporter's own log lines on stderr, in the form Prometheus's exporters write theirs:
//
//     logfmt:  ts=2027-01-04T07:00:54.123Z level=info msg="listening on http://127.0.0.1:9787/metrics"
//     json:    {"ts":"2027-01-04T07:00:54.123Z","level":"info","msg":"listening on ..."}
//
// one line each, written whole, and only those at the log's level or above (debug < info < warn <
// error).  A value is made terminal-safe and quoted or escaped as its format needs, so that no value
// (a request's path, a file's name) can break a line in two or forge a field.  The lines of a failure
// before the exporter serves are not these: they are the tool's one line and exit status.
#ifndef VEX_HOST_TOOLS_EXPORTER_EXPORTER_LOG_H
#define VEX_HOST_TOOLS_EXPORTER_EXPORTER_LOG_H

#include <cstdio>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vextools {

enum class LogLevel { kDebug = 0, kInfo = 1, kWarn = 2, kError = 3 };
enum class LogFormat { kLogfmt, kJson };

// "debug", "info", "warn" or "error"; nothing for another text.
std::optional<LogLevel> parseLogLevel(std::string_view text);
// "logfmt" or "json"; nothing for another text.
std::optional<LogFormat> parseLogFormat(std::string_view text);

using LogField = std::pair<std::string_view, std::string_view>;

class ExporterLog {
public:
    explicit ExporterLog(LogLevel level = LogLevel::kInfo, LogFormat format = LogFormat::kLogfmt,
                         std::FILE* out = stderr)
        : level_(level), format_(format), out_(out) {}

    bool enabled(LogLevel level) const { return level >= level_; }
    // One line of `message` and `fields` (after ts, level and msg), when `level` is enabled.
    void write(LogLevel level, std::string_view message, std::initializer_list<LogField> fields = {});

    void debug(std::string_view message, std::initializer_list<LogField> fields = {}) {
        write(LogLevel::kDebug, message, fields);
    }
    void info(std::string_view message, std::initializer_list<LogField> fields = {}) {
        write(LogLevel::kInfo, message, fields);
    }
    void warn(std::string_view message, std::initializer_list<LogField> fields = {}) {
        write(LogLevel::kWarn, message, fields);
    }
    void error(std::string_view message, std::initializer_list<LogField> fields = {}) {
        write(LogLevel::kError, message, fields);
    }

private:
    LogLevel level_;
    LogFormat format_;
    std::FILE* out_;
    std::mutex mutex_;  // a line is written whole, whichever thread writes it
};

// The line that `write` writes (without its newline), at the time `unixMillis`: for the tests of its shape.
std::string formatLogLine(LogFormat format, LogLevel level, long long unixMillis, std::string_view message,
                          std::initializer_list<LogField> fields);

}  // namespace vextools

#endif  // VEX_HOST_TOOLS_EXPORTER_EXPORTER_LOG_H
