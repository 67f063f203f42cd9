// The trace library's control interface (rastrc.h): settings, output, sink, and the units seen.
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "frame/entry_records.h"
#include "host/common/ascii_text.h"
#include "host/rastrc/rastrc.h"
#include "host/rastrc/settings.h"
#include "host/rastrc/trace_lines.h"
#include "host/rastrc/trace_state.h"

using rastrc::State;
using rastrc::state;

// Replaces all settings at once. The string is parsed before the lock is taken and before anything
// is changed, so a malformed one leaves the current settings in force.
extern "C" int rastrc_configure(const char* settings) {
    if (settings == nullptr) return -1;
    try {
        std::optional<rastrc::Settings> parsed = rastrc::parseSettings(settings);
        if (!parsed) return -1;
        State& s = state();
        std::lock_guard lock(s.settingsMutex);
        s.settings = std::move(*parsed);
        // Bumped under the same lock as the change: RAS1_Sync reads the settings and the sync
        // value under this mutex, so no function can pair its old flags with the new value.
        rastrc::bumpLocked(s);
        return 0;
    } catch (...) {
        return -1;
    }
}

namespace {

// What a check refuses that the settings themselves would take: an empty entry but the last (";;", or a
// ';' first), and classes with bits that no class has (a number such as 0x999), either of them most
// likely a typo.
std::string strictFault(std::string_view text) {
    for (int number = 1;; ++number) {
        const std::size_t cut = text.find(';');
        std::string entry(text.substr(0, cut));
        // For an entry of blanks only, the search gives npos and this erases everything; in the
        // next line npos + 1 wraps to 0, which is harmless on the empty string.
        entry.erase(0, entry.find_first_not_of(" \t\r\n\f\v"));
        entry.erase(entry.find_last_not_of(" \t\r\n\f\v") + 1);
        std::string where = "entry " + std::to_string(number);
        if (entry.empty() && cut != std::string_view::npos) return where + ": empty (';' twice, or first)";
        // Parsed alone, an entry yields at most one unit, so begin() is that unit, with either its
        // own classes or one function's. An empty last entry yields none and is passed over.
        if (std::optional<rastrc::Settings> one = rastrc::parseSettings(entry); one && !one->empty()) {
            const rastrc::UnitSettings& unit = one->begin()->second;
            uint32_t classes = unit.classes.value_or(0);
            for (const auto& function : unit.functions) classes |= function.second;
            if ((classes & ~rastrc::kAllClasses) != 0) {
                char shown[64];
                (void)std::snprintf(shown, sizeof shown, "0x%X names bits that no class has (ALL is 0x%X)", classes,
                                    rastrc::kAllClasses);
                return where.append(" '").append(entry).append("': ").append(shown);
            }
        }
        if (cut == std::string_view::npos) return "";
        text.remove_prefix(cut + 1);
    }
}

}  // namespace

// Checks without changing any state, in three passes: the parse, strictFault, then the unit names.
// A parse error in a late entry is therefore reported before a strict fault in an early one.
// `units` ends with a null pointer; a null `units` skips the last pass.
extern "C" int rastrc_check_settings(const char* settings, const char* const* units, char* message, size_t size) {
    // An empty reason means success and leaves an empty message. A long one is cut to fit: with
    // size 8, "no settings" becomes "no sett" and the terminator.
    auto answer = [&](const std::string& why) {
        if (message != nullptr && size > 0) {
            std::size_t length = std::min(why.size(), size - 1);
            std::memcpy(message, why.data(), length);
            message[length] = '\0';
        }
        return why.empty() ? 0 : -1;
    };
    if (settings == nullptr) return answer("no settings");
    try {
        std::string why;
        std::optional<rastrc::Settings> parsed = rastrc::parseSettings(settings, &why);
        if (!parsed) return answer(why);
        if (std::string strict = strictFault(settings); !strict.empty()) return answer(strict);
        if (units == nullptr) return answer("");
        // The entries again, in order, for the first one whose unit is not known.
        std::string_view text(settings);
        for (int number = 1;; ++number) {
            std::size_t cut = text.find(';');
            std::string_view entry = text.substr(0, cut);
            std::size_t equals = entry.find('=');
            // The passes above have refused other entries without '=', so only an empty last one
            // is skipped here.
            if (equals != std::string_view::npos) {
                // The unit name ends at the first '.' or '=': "disp.main=FLOW" gives "DISP",
                // compared in upper case because unit names match in any case.
                std::string key = vexhost::asciiUpper(entry.substr(0, entry.find_first_of(".=")));
                key.erase(0, key.find_first_not_of(" \t\r\n\f\v"));
                key.erase(key.find_last_not_of(" \t\r\n\f\v") + 1);
                bool known = key == "*";
                std::string names;
                // The loop goes on after a match because it also gathers the names listed in the
                // message.
                for (const char* const* unit = units; *unit != nullptr; ++unit) {
                    known = known || vexhost::asciiUpper(*unit) == key;
                    names.append(names.empty() ? "" : ", ").append(*unit);
                }
                if (!known) {
                    std::string trimmed(entry);
                    trimmed.erase(0, trimmed.find_first_not_of(" \t\r\n\f\v"));
                    trimmed.erase(trimmed.find_last_not_of(" \t\r\n\f\v") + 1);
                    std::string unknown = "entry " + std::to_string(number);
                    unknown.append(" '").append(trimmed).append("': unknown unit ").append(key);
                    unknown.append(" (").append(names).append(" or *)");
                    return answer(unknown);
                }
            }
            if (cut == std::string_view::npos) return answer("");
            text.remove_prefix(cut + 1);
        }
    } catch (...) {
        return answer("cannot check the settings");
    }
}

// Changes one setting and leaves the others. Unit names are stored in upper case, function names
// as given, since those match exactly. If memory runs out the call ends silently.
extern "C" void rastrc_set_classes(const char* unit, const char* function, uint32_t classes) {
    if (unit == nullptr || *unit == '\0') return;
    try {
        State& s = state();
        std::lock_guard lock(s.settingsMutex);
        // A unit that had no entry gets one here. When only a function is set, the unit's own
        // classes stay unset, and its other functions still fall back to "*" or the default.
        rastrc::UnitSettings& target = s.settings[vexhost::asciiUpper(unit)];
        if (function != nullptr && *function != '\0')
            target.functions[function] = classes;
        else
            target.classes = classes;
        rastrc::bumpLocked(s);
    } catch (...) {
    }
}

// With no settings left, each function gets the default classes when it next synchronises, which
// the bump brings about.
extern "C" void rastrc_reset(void) {
    State& s = state();
    std::lock_guard lock(s.settingsMutex);
    s.settings.clear();
    rastrc::bumpLocked(s);
}

extern "C" int rastrc_set_output_file(const char* path) {
    FILE* opened = nullptr;
    if (path != nullptr) {
        // Opened before the lock is taken and before the old file is closed: a failure leaves the
        // current output as it was, and a slow open holds up no tracing thread. A null path goes
        // back to stderr.
        opened = std::fopen(path, "a");
        if (opened == nullptr) return -1;
    }
    State& s = state();
    std::lock_guard lock(s.outputMutex);
    // Every line was flushed as it was written: a failure to close loses nothing of the trace.
    if (s.file != nullptr) (void)std::fclose(s.file);
    s.file = opened;
    return 0;
}

// Switches only the written lines; a sink still receives its events.
extern "C" void rastrc_set_output_enabled(int enabled) {
    State& s = state();
    std::lock_guard lock(s.outputMutex);
    s.outputEnabled = enabled != 0;
}

// The trace writer calls the sink while holding this mutex, so once this returns the former sink
// is no longer running and its context can be released. For the same reason a sink must not call
// this function or trace: it would wait for itself.
extern "C" void rastrc_set_sink(RastrcSink sink, void* context) {
    State& s = state();
    std::lock_guard lock(s.outputMutex);
    s.sink = sink;
    s.sinkContext = sink != nullptr ? context : nullptr;
}

// For making functions synchronise again although no setting has changed.
extern "C" void rastrc_bump_sync(void) {
    State& s = state();
    std::lock_guard lock(s.settingsMutex);
    rastrc::bumpLocked(s);
}

// To be called while the object is still loaded, since dladdr must find it. Afterwards a bump
// would write through sync words that are gone. A null `module` forgets all units; an address in
// no loaded object forgets none.
extern "C" int rastrc_forget_units(const void* module) {
    State& s = state();
    std::lock_guard lock(s.settingsMutex);
    size_t before = s.syncWords.size();
    if (module == nullptr) {
        s.syncWords.clear();
        s.unitRecords.clear();
        return static_cast<int>(before);
    }
    Dl_info target{};
    if (dladdr(module, &target) == 0) return 0;
    size_t kept = 0;
    // Compacts both vectors in place and in step. If only the second of four words lies in the
    // module, the third and fourth move down one, `kept` ends at 3 and 1 is returned. A word that
    // dladdr cannot place is kept.
    for (size_t i = 0; i < s.syncWords.size(); ++i) {
        Dl_info info{};
        bool inModule = dladdr(s.syncWords[i], &info) != 0 && info.dli_fbase == target.dli_fbase;
        if (inModule) continue;
        s.syncWords[kept] = s.syncWords[i];
        s.unitRecords[kept] = s.unitRecords[i];
        ++kept;
    }
    s.syncWords.resize(kept);
    s.unitRecords.resize(kept);
    return static_cast<int>(before - kept);
}

// Finds only units that have synchronised and are not forgotten; of several with the same name,
// the one seen first. The record belongs to the plug-in and is valid only while that stays loaded.
extern "C" const TraceUnitRecord* rastrc_find_unit(const char* name) {
    if (name == nullptr) return nullptr;
    State& s = state();
    std::lock_guard lock(s.settingsMutex);
    std::string wanted = vexhost::asciiUpper(name);
    for (const TraceUnitRecord* unit : s.unitRecords) {
        if (unit != nullptr && vexhost::asciiUpper(rastrc::unitNameOf(unit)) == wanted) return unit;
    }
    return nullptr;
}

namespace {

// Product and level, build number, build date and time, as far as the unit's build information has
// them; empty without any.
std::string buildDescription(const TraceUnitRecord& unit) {
    BuildInfo* info = nullptr;
    // `info` stays null when the unit has no such function or the function sets nothing; both
    // count as no build information.
    if (unit.buildInfo != nullptr) unit.buildInfo(&info);
    std::string build;
    if (info == nullptr || info->fields == nullptr || info->fieldCount <= 0) return build;
    // The list sets the order of output. Indexes past the record's count are skipped, so a record
    // of two fields can give only 0 and 1. Each value brings its own leading blank, which the
    // caller's "; build" relies on.
    for (int32_t field : {17, 16, 0, 1}) {
        if (field >= info->fieldCount) continue;
        const char* value = info->fields[field];
        if (value == nullptr || *value == '\0') continue;
        build += ' ';
        build += value;
    }
    return build;
}

}  // namespace

// Returns the full length even when the buffer is too small, so a caller can ask with a null
// buffer first and then pass length + 1 bytes. A text of 30 characters in a buffer of 16 is cut to
// 15 and a terminator, and 30 is returned.
extern "C" int rastrc_describe_unit(const TraceUnitRecord* unit, char* buffer, size_t size) try {
    if (unit == nullptr) return -1;
    std::string text(rastrc::unitNameOf(unit));
    for (std::string_view part :
         {rastrc::counted(unit->level, unit->levelLength), rastrc::counted(unit->compileDate, unit->compileDateLength),
          rastrc::counted(unit->compileTime, unit->compileTimeLength)}) {
        if (part.empty()) continue;
        text += ' ';
        text += part;
    }
    std::string build = buildDescription(*unit);
    text += build.empty() ? "; no build information" : "; build" + build;

    if (buffer != nullptr && size > 0) {
        size_t copied = std::min(text.size(), size - 1);
        std::memcpy(buffer, text.data(), copied);
        buffer[copied] = '\0';
    }
    return static_cast<int>(text.size());
} catch (...) {
    return -1;
}
