// The hubs' exception barrier (tool_main.h).
#include "host/tools/hub/tool_main.h"

#include <exception>
#include <string>

#include "host/common/terminal_text.h"

namespace vextools {

int runToolBody(const char* tool, int failed, const std::function<int()>& body, std::FILE* stream) {
    try {
        return body();
    } catch (const std::exception& error) {
        (void)std::fprintf(stream, "%s: %s\n", tool, vexhost::terminalSafe(error.what()).c_str());
        return failed;
    }
}

}  // namespace vextools
