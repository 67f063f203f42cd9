// Where a tool of this tree runs from (tool_place.h).
#include "host/tools/hub/tool_place.h"

#include <unistd.h>

#include <filesystem>

#include "host/common/terminal_text.h"
#include "host/vtab/group_tables.h"

namespace vextools {

std::string ownDirectory() {
    // An object of the program itself: this unit is linked into each tool.
    static const char anchor = 0;
    return vexvtab::directoryOf(&anchor);
}

std::string findDataFile(const std::string& ownDirectory, const std::string& name) {
    for (const char* relative : {"/../share/vex/", "/../../data/"}) {
        std::string candidate = ownDirectory + relative;
        candidate += name;
        if (access(candidate.c_str(), R_OK) == 0) return candidate;
    }
    return {};
}

std::string licenceLine() {
    std::string file = std::filesystem::path(findDataFile(ownDirectory(), "LICENSE")).lexically_normal().string();
    return "Licensed under the Apache License, Version 2.0: " +
           (file.empty() ? std::string("the LICENSE file of the source tree") : vexhost::terminalSafe(file)) + "\n";
}

}  // namespace vextools
