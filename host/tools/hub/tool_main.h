// The exception barrier of the hubs' mains (vexquery, vexexporter).
#ifndef VEX_HOST_TOOLS_TOOL_MAIN_H
#define VEX_HOST_TOOLS_TOOL_MAIN_H

#include <cstdio>
#include <functional>

namespace vextools {

// Runs `body`, the whole of a tool's main, and returns its status.  Whatever it throws, from the command
// line's set-up to the last query, ends the tool with one line on `stream`, "TOOL: what", and the
// status `failed` rather than an abort; the text is made safe for a terminal.  Then, the body's sessions
// gone, it waits for the member route's transport to stop (finishMemberRoutes), so that the process does
// not end with that library's threads amid their work.
int runToolBody(const char* tool, int failed, const std::function<int()>& body, std::FILE* stream = stderr);

}  // namespace vextools

#endif  // VEX_HOST_TOOLS_TOOL_MAIN_H
