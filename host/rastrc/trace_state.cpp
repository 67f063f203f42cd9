// The trace library's state: made from the environment at first use; the sync words of the units seen.
#include "host/rastrc/trace_state.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "host/common/terminal_text.h"

namespace rastrc {
namespace {

// The library's own complaints about its environment, which has no other place to be reported.  The
// value is the environment's, echoed as terminal-safe text.
void diagnose(const char* what, const char* value, const char* consequence) {
    (void)std::fprintf(stderr, "rastrc: %s \"%s\"; %s\n", what, vexhost::terminalSafe(value).c_str(), consequence);
}

void loadEnvironment(State& s) {
    if (const char* classes = std::getenv("RASTRC_CLASSES"); classes != nullptr) {
        if (std::optional<Settings> parsed = parseSettings(classes))
            s.settings = std::move(*parsed);
        else
            diagnose("cannot parse RASTRC_CLASSES", classes, "every unit traces ERROR");
    }
    if (const char* path = std::getenv("RASTRC_FILE"); path != nullptr && *path != '\0') {
        s.file = std::fopen(path, "a");
        if (s.file == nullptr) diagnose("cannot open RASTRC_FILE", path, "tracing to stderr");
    }
}

// The next sync value; 0 is skipped because a function record that was never synchronised holds 0.
uint32_t nextSync(uint32_t value) {
    return value + 1 == 0 ? 1 : value + 1;
}

}  // namespace

State& state() {
    static State* const instance = [] {
        auto* s = new State;
        loadEnvironment(*s);
        return s;
    }();
    return *instance;
}

void bumpLocked(State& s) {
    for (TraceWord* word : s.syncWords) {
        uint32_t value = word->load(std::memory_order_relaxed);
        while (!word->compare_exchange_weak(value, nextSync(value), std::memory_order_relaxed)) {
        }
    }
}

bool rememberLocked(State& s, TraceWord* word, const TraceUnitRecord* unit) {
    if (std::find(s.syncWords.begin(), s.syncWords.end(), word) != s.syncWords.end()) return false;
    s.syncWords.push_back(word);
    s.unitRecords.push_back(unit);
    return true;
}

}  // namespace rastrc
