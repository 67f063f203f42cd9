// Parsing a collectors file with yaml-cpp (in vexcollectors.so for vexquery, linked into the others).
#include "host/tools/metrics/collectors_file.h"

#include <yaml-cpp/yaml.h>

#include <cmath>
#include <set>
#include <sstream>

#include "host/common/terminal_text.h"

namespace vextools {
namespace {

// The longest duration taken: an hour.
constexpr double kLongestSeconds = 3600;

// Turns the nodes of one file's collectors into definitions. A mistake is added to the shared list
// and reading goes on with the next key, label or collector, so that one pass tells them all.
// Success is never returned: callers judge it by whether the list has grown.
class Reader {
public:
    explicit Reader(std::vector<std::string>* mistakes) : mistakes_(mistakes) {}

    // yaml-cpp counts lines from 0, the messages from 1. The node must exist: Mark() throws on the
    // invalid node that a lookup of a missing key gives.
    void mistake(const YAML::Node& at, const std::string& why) { mistakeAt(at.Mark().line + 1, why); }
    void mistakeAt(int line, const std::string& why) {
        mistakes_->push_back("line " + std::to_string(line) + ": " + why);
    }

    // A scalar's text; false (and a mistake) for a map, a list or nothing.
    bool text(const YAML::Node& node, const std::string& what, std::string* out) {
        if (!node.IsScalar()) {
            mistake(node, what + " is not a text");
            return false;
        }
        *out = node.Scalar();
        // Scalar() gives the characters as written, with no conversion: an unquoted `timeout: 30`
        // arrives as "30", which parseDuration then takes as seconds.
        return true;
    }

    void collector(const YAML::Node& node, std::set<std::string>* names, std::vector<CollectorDefinition>* out);

private:
    void entry(const YAML::Node& keyNode, const YAML::Node& value, std::set<std::string>* seen,
               CollectorDefinition* definition);
    void labels(const YAML::Node& value, CollectorDefinition* definition);
    void scalarEntry(const std::string& key, const YAML::Node& value, const std::string& scalar,
                     CollectorDefinition* definition);
    void checkName(const YAML::Node& node, const CollectorDefinition& definition, std::set<std::string>* names);

    // Not owned; parseCollectors reads the same list to decide its result.
    std::vector<std::string>* mistakes_;
};

// A key added here needs its branch in scalarEntry() too, or it would be accepted without effect.
// followsFanOut has no key, so a collector read from a file keeps it false.
constexpr const char* kKeys[] = {"name", "type", "help", "sql", "labels", "value", "min_interval", "timeout"};

// Reads one collector in two steps: each key by itself, then the checks that need several keys
// together, which must wait because a map may give its keys in any order.
void Reader::collector(const YAML::Node& node, std::set<std::string>* names, std::vector<CollectorDefinition>* out) {
    // Only mistakes added from here on count against this collector: with 2 already listed by
    // earlier ones, it is still appended if the list stays at 2.
    const std::size_t before = mistakes_->size();
    CollectorDefinition definition;
    definition.line = node.Mark().line + 1;
    if (!node.IsMap()) {
        mistake(node, "a collector is not a map of name, type, help, sql, labels and value");
        return;
    }
    std::set<std::string> seen;
    for (const auto& item : node) {
        // Copies of the entry's nodes (handles): a map iterator's -> hands out a temporary.
        const YAML::Node keyNode = item.first;
        const YAML::Node value = item.second;
        entry(keyNode, value, &seen, &definition);
    }
    // A missing key has no node of its own, so the mistake names the line where the collector
    // begins. A key given with a bad value is in `seen` and is not called missing as well.
    for (const char* required : {"name", "type", "help", "sql", "value"}) {
        if (!seen.contains(required)) mistakeAt(definition.line, std::string("the collector has no ") + required);
    }
    // Without this guard, node["name"] in checkName() would have no line to give.
    if (seen.contains("name")) checkName(node, definition, names);
    // An absent value cannot match here, since labels holds only names that passed isLabelName; so
    // node["value"] exists whenever the mistake is made.
    if (std::ranges::find(definition.labels, definition.value) != definition.labels.end()) {
        mistake(node["value"], "the value column '" + definition.value + "' is a label too");
    }
    if (mistakes_->size() == before) out->push_back(std::move(definition));
}

// Reads one key of a collector into `*definition`: a mistake for a key unknown or given twice.
void Reader::entry(const YAML::Node& keyNode, const YAML::Node& value, std::set<std::string>* seen,
                   CollectorDefinition* definition) {
    std::string key;
    if (!text(keyNode, "a key", &key)) return;
    const std::string shown = vexhost::terminalSafe(key);
    if (std::ranges::find_if(kKeys, [&](const char* k) { return key == k; }) == std::end(kKeys)) {
        mistake(keyNode, "unknown key '" + shown + "' (name, type, help, sql, labels, value, min_interval, timeout)");
        return;
    }
    // Recorded before the value is read, so a second `type` is refused even if the first was
    // faulty, and the first one's value stands.
    if (!seen->insert(key).second) {
        mistake(keyNode, "'" + shown + "' is given twice");
        return;
    }
    if (key == "labels") {
        labels(value, definition);
        return;
    }
    std::string scalar;
    if (!text(value, key, &scalar)) return;
    scalarEntry(key, value, scalar, definition);
}

// Reads the list of label columns, each a label name and each once.
void Reader::labels(const YAML::Node& value, CollectorDefinition* definition) {
    if (!value.IsSequence()) {
        mistake(value, "labels is not a list of column names");
        return;
    }
    // Holds this collector's labels only; other collectors may use the same ones.
    std::set<std::string> given;
    for (const YAML::Node& label : value) {
        std::string name;
        if (!text(label, "a label", &name)) continue;
        if (!isLabelName(name)) {
            mistake(label, "'" + vexhost::terminalSafe(name) + "' is not a label name");
        } else if (!given.insert(name).second) {
            // The name is shown as it is: having passed isLabelName, it has only letters, digits
            // and underscores.
            mistake(label, "the label '" + name + "' is given twice");
        } else {
            definition->labels.push_back(name);
        }
    }
}

// Reads a key whose value is one text (every key but labels), checking the ones of a fixed form.
void Reader::scalarEntry(const std::string& key, const YAML::Node& value, const std::string& scalar,
                         CollectorDefinition* definition) {
    if (key == "min_interval" || key == "timeout") {
        std::optional<std::chrono::milliseconds> duration = parseDuration(scalar);
        if (!duration) {
            mistake(value, key + " '" + vexhost::terminalSafe(scalar) +
                               "' is not a duration above zero and at most 1h (as 30s, 500ms, 2m)");
        } else {
            (key == "timeout" ? definition->timeout : definition->minInterval) = duration;
        }
    } else if (key == "name") {
        definition->name = scalar;
    } else if (key == "type") {
        if (scalar != "gauge" && scalar != "counter") {
            mistake(value, "type '" + vexhost::terminalSafe(scalar) + "' is neither gauge nor counter");
        }
        // Stored even when refused: the mistake already keeps the definition out of the result.
        definition->type = scalar;
    } else if (key == "help") {
        definition->help = scalar;
    } else if (key == "sql") {
        definition->sql = scalar;
        definition->sqlLine = value.Mark().line + 1;
    } else if (key == "value") {
        // The column is held to the label form, so an expression such as count(*) needs an alias
        // in the statement.
        if (!isLabelName(scalar)) mistake(value, "value '" + vexhost::terminalSafe(scalar) + "' is not a column name");
        definition->value = scalar;
    }
}

// Checks a collector's name: a metric name, not the exporter's own, new, and a counter's in _total.
void Reader::checkName(const YAML::Node& node, const CollectorDefinition& definition, std::set<std::string>* names) {
    const std::string shown = vexhost::terminalSafe(definition.name);
    if (!isMetricName(definition.name)) {
        mistake(node["name"], "'" + shown + "' is not a metric name");
    } else if (isOwnFamilyName(definition.name)) {
        // At most one mistake is told for a name, the first that applies. A name enters `names`
        // only after the two checks above, but does so even if its collector is dropped for
        // another mistake, so a later collector of that name is still reported.
        mistake(node["name"], "'" + shown + "' is a metric of the exporter's own");
    } else if (!names->insert(definition.name).second) {
        mistake(node["name"], "a collector named '" + shown + "' is given before");
    } else if (definition.type == "counter" && !definition.name.ends_with("_total")) {
        mistake(node["name"], "the counter '" + shown + "' does not end in _total");
    }
}

}  // namespace

// Splits the text into a leading number and a unit that must match exactly: "1.5m" gives 90
// seconds, so 90000 ms, while "5 s" fails on the space and "-5" has no leading digits.
std::optional<std::chrono::milliseconds> parseDuration(std::string_view text) {
    std::size_t digits = 0;
    while (digits < text.size() && ((text[digits] >= '0' && text[digits] <= '9') || text[digits] == '.')) ++digits;
    if (digits == 0 || digits > 12) return std::nullopt;
    double number = 0;
    std::istringstream in{std::string(text.substr(0, digits))};
    // The whole number must be used up: "1.2.3" stops at its second point, short of the end, and
    // is refused.
    if (!(in >> number) || !in.eof()) return std::nullopt;
    const std::string_view unit = text.substr(digits);
    double seconds = 0;
    if (unit.empty() || unit == "s") {
        seconds = number;
    } else if (unit == "ms") {
        seconds = number / 1000;
    } else if (unit == "m") {
        seconds = number * 60;
    } else if (unit == "h") {
        seconds = number * 3600;
    } else {
        return std::nullopt;
    }
    const double milliseconds = std::round(seconds * 1000);
    // Tested after rounding, so "0.4ms" becomes 0 and is refused; "90m" is 5400 seconds, over the
    // hour. The bound also keeps the cast below within range.
    if (milliseconds < 1 || seconds > kLongestSeconds) return std::nullopt;
    return std::chrono::milliseconds(static_cast<int64_t>(milliseconds));
}

// `*mistakes` must come in empty, as anything in it makes the result false. On false,
// `*collectors` may still hold the collectors that had no mistake.
bool parseCollectors(std::string_view text, std::vector<CollectorDefinition>* collectors,
                     std::vector<std::string>* mistakes) {
    Reader reader(mistakes);
    YAML::Node root;
    try {
        root = YAML::Load(std::string(text));
    } catch (const YAML::Exception& error) {
        // A syntax error leaves no tree to read, so it is the only mistake told.
        reader.mistakeAt(error.mark.line + 1, "not YAML: " + vexhost::terminalSafe(error.msg));
        return false;
    }
    if (!root.IsMap()) {
        reader.mistakeAt(root.IsDefined() && !root.IsNull() ? root.Mark().line + 1 : 1,
                         "the file is not a map with the key collectors");
        return false;
    }
    // Shared by all collectors of the file, to find a name taken twice.
    std::set<std::string> names;
    bool listed = false;
    for (const auto& entry : root) {
        const YAML::Node keyNode = entry.first;
        const YAML::Node list = entry.second;
        std::string key;
        if (!reader.text(keyNode, "a key", &key)) continue;
        if (key != "collectors") {
            reader.mistake(keyNode, "unknown key '" + vexhost::terminalSafe(key) + "' (collectors)");
            continue;
        }
        if (listed) {
            reader.mistake(keyNode, "'collectors' is given twice");
            continue;
        }
        // Set before the list is checked, so a malformed one is not also reported as absent.
        listed = true;
        if (!list.IsSequence() || list.size() == 0) {
            reader.mistake(list, "collectors is not a list of one collector or more");
            continue;
        }
        for (const YAML::Node& node : list) reader.collector(node, &names, collectors);
    }
    // Said only when nothing else was: a misspelled `collector:` has already been reported as an
    // unknown key.
    if (!listed && mistakes->empty()) reader.mistakeAt(1, "the file has no collectors");
    return mistakes->empty();
}

}  // namespace vextools
