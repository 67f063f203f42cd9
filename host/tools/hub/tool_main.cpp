// The hubs' exception barrier (tool_main.h).
#include "host/tools/hub/tool_main.h"

#include <chrono>
#include <exception>
#include <string>

#include "host/common/terminal_text.h"
#include "host/tools/hub/member_routing.h"

namespace vextools {

namespace {

// How long a hub waits at its end for the member route's transport to stop: it stops within a fraction
// of a second, and a hub whose transport hangs still ends.
constexpr std::chrono::seconds kTransportStopTimeout{5};

}  // namespace

int runToolBody(const char* tool, int failed, const std::function<int()>& body, std::FILE* stream) {
    int status = failed;
    try {
        status = body();
    } catch (const std::exception& error) {
        (void)std::fprintf(stream, "%s: %s\n", tool, vexhost::terminalSafe(error.what()).c_str());
    }
    // The body's sessions, and their routes to member agents, are gone whichever way it ended.
    (void)finishMemberRoutes(kTransportStopTimeout);
    return status;
}

}  // namespace vextools
