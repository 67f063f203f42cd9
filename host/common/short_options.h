// The short options of the tools' command lines: there is one, -h, and it stands alone.
//
// The command-line library reads "-hx" as -h followed by -x, and acts on -h (the help, exit 0) before it
// looks at the rest, so that a cron check mistyped as "vexquery -header ..." (the flag of another SQL
// shell) would print the help and pass.  Every tool therefore refuses, before its options are parsed,
// any argument that begins with a single '-' and is not a short option it knows standing alone: a
// cluster ("-hx", "-header") or an unknown letter ("-json").  A lone "-" (standard input) and a negative
// number ("-1", "-.5", for an option's value) are values, and everything after "--" is an operand.
#ifndef VEX_HOST_COMMON_SHORT_OPTIONS_H
#define VEX_HOST_COMMON_SHORT_OPTIONS_H

#include <string>
#include <string_view>

#include "host/common/terminal_text.h"

namespace vexhost {

// The refusal of the first argument of `argv` that is a cluster of short options or an unknown short
// option ("-header: not an option; options are long (--NAME), and -h stands alone"), or an empty text
// when there is none.  `known` lists the letters of the tool's short options.
inline std::string refusedShortOption(int argc, const char* const* argv, std::string_view known = "h") {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg == "--") break;
        if (arg.size() < 2 || arg[0] != '-' || arg[1] == '-') continue;
        const char second = arg[1];
        if ((second >= '0' && second <= '9') || second == '.') continue;
        if (arg.size() == 2 && known.find(second) != std::string_view::npos) continue;
        std::string letters;
        for (char letter : known) letters += std::string(letters.empty() ? "" : ", ") + "-" + letter;
        return terminalSafe(arg) + ": not an option; options are long (--NAME), and " + letters + " stands alone";
    }
    return "";
}

}  // namespace vexhost

#endif  // VEX_HOST_COMMON_SHORT_OPTIONS_H
