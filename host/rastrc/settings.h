// The trace library's settings: which classes each unit, and each function of a unit, traces; how the
// settings text (rastrc.h) is parsed; and how a function's classes are found.
#ifndef VEX_HOST_RASTRC_SETTINGS_H
#define VEX_HOST_RASTRC_SETTINGS_H

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "frame/trace_records.h"

namespace rastrc {

inline constexpr uint32_t kDefaultClasses = vex::kTraceError;
inline constexpr uint32_t kAllClasses =
    vex::kTraceError | vex::kTraceFlow | vex::kTraceNodes | vex::kTraceRequest | vex::kTraceCursor | vex::kTraceDetail;

struct UnitSettings {
    std::optional<uint32_t> classes;                         // the unit's own setting, if any
    std::map<std::string, uint32_t, std::less<>> functions;  // by trace name, matched exactly
};

// By unit name in ASCII upper case (vexhost::asciiUpper), so that a unit name matches whatever its case
// and the C locale, or "*".
using Settings = std::map<std::string, UnitSettings, std::less<>>;

// UNIT=CLASSES[;UNIT.function=CLASSES]...; nullopt when the text does not parse, and then, when `why`
// is not null, `*why` names the entry that does not ("entry 2 'VEXGBPPL=LOUD': unknown class 'LOUD'").
std::optional<Settings> parseSettings(std::string_view text, std::string* why = nullptr);

// A function's own setting wins over its unit's, the unit's over those of "*"; without any, ERROR.
uint32_t classesFor(const Settings& settings, std::string_view unitUpper, std::string_view function);

}  // namespace rastrc

#endif  // VEX_HOST_RASTRC_SETTINGS_H
