// The trace library's state: its settings, the units it has seen, and where its lines go.
//
// Two mutexes, never held together: the settings mutex guards the settings and the list of unit sync
// words seen; the output mutex guards the output stream, its switches and the sink.  Holding neither
// while taking the other means a sink can never deadlock the library against a thread that is
// synchronising a function, and a slow output never stalls RAS1_Sync.
#ifndef VEX_HOST_RASTRC_TRACE_STATE_H
#define VEX_HOST_RASTRC_TRACE_STATE_H

#include <cstdio>
#include <mutex>
#include <vector>

#include "frame/trace_records.h"
#include "host/rastrc/rastrc.h"
#include "host/rastrc/settings.h"

namespace rastrc {

struct State {
    std::mutex settingsMutex;
    Settings settings;
    // Every unit seen by RAS1_Sync, once, by its sync word, with the unit record that came with it.
    std::vector<TraceWord*> syncWords;
    std::vector<const TraceUnitRecord*> unitRecords;  // in step with syncWords

    std::mutex outputMutex;
    FILE* file = nullptr;  // null: stderr
    bool outputEnabled = true;
    RastrcSink sink = nullptr;
    void* sinkContext = nullptr;
};

// The library's state, created at first use from the environment (RASTRC_CLASSES, RASTRC_FILE) and
// never destroyed, so that a plug-in tracing while the process exits still finds the library intact.
State& state();

// The following require the settings mutex.
// Bumps the sync value of every unit seen, so that each function synchronises at its next entry.
void bumpLocked(State& s);
// Records a unit's sync word; true the first time the word is seen.
bool rememberLocked(State& s, TraceWord* word, const TraceUnitRecord* unit);

}  // namespace rastrc

#endif  // VEX_HOST_RASTRC_TRACE_STATE_H
