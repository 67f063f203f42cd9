// ERROR-only trace lines of the host's own.
#include "host/vtab/quiet_trace.h"

#include <cstdlib>
#include <string>

#include "host/common/terminal_text.h"
#include "host/rastrc/rastrc.h"

namespace vexvtab {
namespace {

struct QuietOutput {
    const char* prefix;
    std::FILE* stream;
};
QuietOutput gOutput{"vex", stderr};

// Only ERROR messages reach the sink: the settings select nothing else.
void writeErrorRecord(const RastrcRecord* record, void* /*context*/) {
    if (record->kind != RASTRC_MESSAGE || gOutput.stream == nullptr) return;
    std::string text = record->text != nullptr ? record->text : "";
    if (!text.empty() && text.back() == '\n') text.pop_back();
    std::string line =
        std::string(record->unit) + " " + record->function + ":" + std::to_string(record->line) + " " + text;
    // A trace line that cannot be written is lost like any other: the request it traces goes on.
    (void)std::fprintf(gOutput.stream, "%s: trace: %s\n", gOutput.prefix, vexhost::terminalSafe(line).c_str());
    (void)std::fflush(gOutput.stream);
}

}  // namespace

bool traceSettingsInEnvironment() {
    const char* settings = std::getenv("RASTRC_CLASSES");
    return settings != nullptr && *settings != '\0';
}

void traceErrorsQuietly(const char* prefix, std::FILE* stream) {
    gOutput = QuietOutput{prefix, stream};
    rastrc_configure("*=ERROR");
    rastrc_set_output_enabled(0);
    rastrc_set_sink(&writeErrorRecord, nullptr);
}

}  // namespace vexvtab
