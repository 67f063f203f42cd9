// Parsing the settings text and finding a function's classes in the settings.
#include "host/rastrc/settings.h"

#include <algorithm>
#include <charconv>

#include "host/common/ascii_text.h"

namespace rastrc {
namespace {

// Turns settings text into a map from unit to classes and answers lookups in it. Parsing narrows
// step by step: the text is cut at ';' into entries, an entry at '=' and '.', and its classes at
// ',' or '+' into terms. Each step works on views into the caller's text, and a failing step
// leaves its reason in a string that the outermost one prefixes with the entry's number and text.
// Unit keys are stored in upper case, which the lookup relies on.
constexpr std::string_view kEveryUnit = "*";

// Names and settings are ASCII: letter case and blanks are those of ASCII whatever the C locale.
using vexhost::asciiUpper;
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return asciiUpper(x) == asciiUpper(y); });
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

bool hasBlank(std::string_view text) {
    return std::any_of(text.begin(), text.end(), isBlank);
}

// A number in decimal or with a 0x prefix in hexadecimal, that fits 32 bits.
std::optional<uint32_t> parseNumber(std::string_view term) {
    int base = 10;
    // A bare "0x" has no digits after the prefix, so it stays decimal; the conversion then stops
    // at 'x' and the term is rejected.
    if (term.size() > 2 && term[0] == '0' && (term[1] == 'x' || term[1] == 'X')) {
        term.remove_prefix(2);
        base = 16;
    }
    uint32_t value = 0;
    auto [end, error] = std::from_chars(term.data(), term.data() + term.size(), value, base);
    // Both tests are needed: "0x100000000" is out of range for 32 bits, while "12z" converts to 12
    // but leaves the 'z' unread.
    if (error != std::errc() || end != term.data() + term.size()) return std::nullopt;
    return value;
}

std::optional<uint32_t> parseClassTerm(std::string_view term, std::string* why) {
    struct Name {
        std::string_view name;
        uint32_t bits;
    };
    static constexpr Name kNames[] = {
        {"NONE", 0},
        {"ALL", kAllClasses},
        {"ERROR", vex::kTraceError},
        {"FLOW", vex::kTraceFlow},
        {"NODES", vex::kTraceNodes},
        {"REQUEST", vex::kTraceRequest},
        {"CURSOR", vex::kTraceCursor},
        {"DETAIL", vex::kTraceDetail},
    };
    if (term.empty()) {
        *why = "a class is missing";
        return std::nullopt;
    }
    // The first character alone decides between number and name, so "-1" is reported as an unknown
    // class.
    if (isDigit(term.front())) {
        std::optional<uint32_t> number = parseNumber(term);
        if (!number) *why = "'" + std::string(term) + "' is not a 32-bit number";
        return number;
    }
    for (const Name& n : kNames)
        if (equalsIgnoringCase(term, n.name)) return n.bits;
    *why = "unknown class '" + std::string(term) +
           "' (ERROR, FLOW, NODES, REQUEST, CURSOR, DETAIL, ALL, NONE or a number)";
    return std::nullopt;
}

// CLASSES: terms joined by ',' or '+', each a class name, NONE, ALL or a number; their union.
std::optional<uint32_t> parseClasses(std::string_view text, std::string* why) {
    uint32_t classes = 0;
    for (;;) {
        size_t cut = text.find_first_of(",+");
        std::optional<uint32_t> term = parseClassTerm(trim(text.substr(0, cut)), why);
        if (!term) return std::nullopt;
        // NONE adds no bits and clears none: "NONE,FLOW" gives FLOW.
        classes |= *term;
        if (cut == std::string_view::npos) return classes;
        text.remove_prefix(cut + 1);
    }
}

// One entry UNIT=CLASSES or UNIT.function=CLASSES into `settings`; false and `*why` when it does not
// parse.
bool parseEntry(std::string_view entry, Settings& settings, std::string* why) {
    size_t equals = entry.find('=');
    if (equals == std::string_view::npos) {
        *why = "not UNIT=CLASSES";
        return false;
    }
    std::string_view key = trim(entry.substr(0, equals));
    // Only the first dot separates, so "U.a.b=ALL" sets function "a.b" of unit "U".
    size_t dot = key.find('.');
    std::string_view unit = trim(key.substr(0, dot));
    std::string_view function = dot == std::string_view::npos ? std::string_view() : trim(key.substr(dot + 1));
    if (unit.empty()) {
        *why = "no unit before '='";
        return false;
    }
    if (hasBlank(unit) || hasBlank(function)) {
        *why = "a blank inside a name";
        return false;
    }
    if (dot != std::string_view::npos && function.empty()) {
        *why = "no function after '.'";
        return false;
    }
    // Classes are parsed before the map is touched, since operator[] below creates the unit if it
    // is absent.
    std::optional<uint32_t> classes = parseClasses(entry.substr(equals + 1), why);
    if (!classes) return false;
    // "vexmsql=FLOW;VEXMSQL.f=ALL" fills one UnitSettings, because both spellings give the same
    // key.
    UnitSettings& target = settings[vexhost::asciiUpper(unit)];
    if (function.empty())
        target.classes = *classes;
    else
        target.functions[std::string(function)] = *classes;
    return true;
}

}  // namespace

// Empty entries are skipped; a later entry for the same key wins.
std::optional<Settings> parseSettings(std::string_view text, std::string* why) {
    Settings settings;
    std::string reason;
    // Empty entries are counted too, so in ";;X" the entry at fault is number 3.
    for (int number = 1;; ++number) {
        size_t cut = text.find(';');
        std::string_view entry = trim(text.substr(0, cut));
        if (!entry.empty() && !parseEntry(entry, settings, &reason)) {
            if (why != nullptr) *why = "entry " + std::to_string(number) + " '" + std::string(entry) + "': " + reason;
            return std::nullopt;
        }
        if (cut == std::string_view::npos) return settings;
        text.remove_prefix(cut + 1);
    }
}

// The search order is unit's function, unit, function under "*", "*", then the default.
// `unitUpper` must already be in upper case, as it is compared exactly with the keys.
uint32_t classesFor(const Settings& settings, std::string_view unitUpper, std::string_view function) {
    const auto inUnit = [&](std::string_view unitKey) -> std::optional<uint32_t> {
        auto unit = settings.find(unitKey);
        if (unit == settings.end()) return std::nullopt;
        auto own = unit->second.functions.find(function);
        if (own != unit->second.functions.end()) return own->second;
        // Empty when the unit has settings only for other functions; the search then goes on to
        // "*". With "VEXMSQL.f=ALL;*=FLOW", function g of VEXMSQL gets FLOW.
        return unit->second.classes;
    };
    // The test is whether a setting exists, not whether it is nonzero, so "VEXMSQL=NONE" keeps
    // that unit silent even with "*=ALL".
    if (std::optional<uint32_t> classes = inUnit(unitUpper)) return *classes;
    if (std::optional<uint32_t> classes = inUnit(kEveryUnit)) return *classes;
    return kDefaultClasses;
}

}  // namespace rastrc
