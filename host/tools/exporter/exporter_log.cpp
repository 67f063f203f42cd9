// The exporter's own log lines.
#include "host/tools/exporter/exporter_log.h"

#include <chrono>
#include <ctime>

#include "host/common/terminal_text.h"

namespace vextools {
namespace {

// These spellings serve both ways: formatLogLine prints them and parseLogLevel compares with them,
// so a changed name changes the accepted setting too. The return after the switch covers a value
// outside the enumeration.
const char* levelName(LogLevel level) {
    switch (level) {
        case LogLevel::kDebug:
            return "debug";
        case LogLevel::kInfo:
            return "info";
        case LogLevel::kWarn:
            return "warn";
        case LogLevel::kError:
            return "error";
    }
    return "error";
}

// RFC 3339 in UTC with milliseconds, as the exporters' lines give their time.
std::string timestamp(long long unixMillis) {
    // The time is split into whole seconds and a rest: 1500 gives second 1 here and ".500Z" below,
    // padded to three digits so that 7 ms reads ".007Z".
    const auto seconds = static_cast<std::time_t>(unixMillis / 1000);
    std::tm utc{};
    (void)gmtime_r(&seconds, &utc);
    char text[40];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    char millis[8];
    (void)std::snprintf(millis, sizeof millis, ".%03dZ", static_cast<int>(unixMillis % 1000));
    return std::string(text, length) + millis;
}

// A logfmt value: bare when it is a plain word, else in double quotes with '"' and '\' escaped.
// terminalSafe has already shown every control byte (a newline among them) as a visible escape.
void appendLogfmtValue(std::string& line, std::string_view value) {
    const std::string safe = vexhost::terminalSafe(value);
    // An empty value is quoted as well, so that its key is not left with nothing after the '='.
    // For example, up stays bare, a b becomes "a b", and a quote inside a value gets a backslash
    // before it.
    const bool bare = !safe.empty() && safe.find_first_of(" \t=\"\\") == std::string::npos;
    if (bare) {
        line += safe;
        return;
    }
    line += '"';
    for (char c : safe) {
        if (c == '"' || c == '\\') line += '\\';
        line += c;
    }
    line += '"';
}

// The value goes through terminalSafe as in logfmt, then through JSON's own escaping, which also
// doubles any backslash. Bytes from 0x20 up, those of UTF-8 text among them, pass unchanged.
void appendJsonString(std::string& line, std::string_view value) {
    const std::string safe = vexhost::terminalSafe(value);
    line += '"';
    for (char c : safe) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            line += '\\';
            line += c;
        } else if (byte < 0x20) {
            char escaped[8];
            (void)std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            line += escaped;
        } else {
            line += c;
        }
    }
    line += '"';
}

}  // namespace

// The match is exact: "info" is a level, "INFO" or an empty text is not.
std::optional<LogLevel> parseLogLevel(std::string_view text) {
    for (LogLevel level : {LogLevel::kDebug, LogLevel::kInfo, LogLevel::kWarn, LogLevel::kError}) {
        if (text == levelName(level)) return level;
    }
    return std::nullopt;
}

std::optional<LogFormat> parseLogFormat(std::string_view text) {
    if (text == "logfmt") return LogFormat::kLogfmt;
    if (text == "json") return LogFormat::kJson;
    return std::nullopt;
}

std::string formatLogLine(LogFormat format, LogLevel level, long long unixMillis, std::string_view message,
                          std::initializer_list<LogField> fields) {
    std::string line;
    if (format == LogFormat::kJson) {
        // The time and the level are put in unescaped because they are built here from fixed
        // characters; the message, keys and values come from callers and are escaped.
        line = R"({"ts":")" + timestamp(unixMillis) + R"(","level":")" + levelName(level) + R"(","msg":)";
        appendJsonString(line, message);
        for (const auto& [key, value] : fields) {
            // "msg" comes before the fields, so each can start with its comma, the first one too.
            line += ',';
            appendJsonString(line, key);
            line += ':';
            appendJsonString(line, value);
        }
        line += '}';
        return line;
    }
    line = "ts=" + timestamp(unixMillis) + " level=" + levelName(level) + " msg=";
    appendLogfmtValue(line, message);
    for (const auto& [key, value] : fields) {
        line += ' ';
        line += key;  // the keys are the exporter's own words
        line += '=';
        appendLogfmtValue(line, value);
    }
    return line;
}

void ExporterLog::write(LogLevel level, std::string_view message, std::initializer_list<LogField> fields) {
    if (!enabled(level)) return;
    const auto now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // The newline joins the line before the lock is taken, so that a single fwrite puts out the
    // whole line and the lock covers only output. Two threads' lines may therefore appear in
    // another order than their times.
    const std::string line = formatLogLine(format_, level, static_cast<long long>(now), message, fields) + "\n";
    std::lock_guard lock(mutex_);
    (void)std::fwrite(line.data(), 1, line.size(), out_);
    (void)std::fflush(out_);
}

}  // namespace vextools
