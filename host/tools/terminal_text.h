// Text from a database, a script, a filter or a setting, made safe for a terminal: every byte that a
// terminal could take for a command (C0 controls but the tab, DEL, the C1 controls U+0080-U+009F) and
// every byte that is not part of valid UTF-8 is written as \xHH.  The one place where the query tool
// escapes what it shows.
#ifndef VEX_HOST_TOOLS_TERMINAL_TEXT_H
#define VEX_HOST_TOOLS_TERMINAL_TEXT_H

#include <string>
#include <string_view>

namespace vextools {

std::string terminalSafe(std::string_view text);

}  // namespace vextools

#endif  // VEX_HOST_TOOLS_TERMINAL_TEXT_H
