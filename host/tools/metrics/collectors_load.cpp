// Reading a collectors file and finding the default one (collectors_file.h): the file's text, parsed
// by whichever parser the program links (the YAML reader itself, or the module that holds it).
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "host/common/terminal_text.h"
#include "host/tools/hub/tool_place.h"
#include "host/tools/metrics/collectors_file.h"

namespace vextools {

std::string defaultCollectorsPath() {
    return findDataFile(ownDirectory(), "monitoring/vex_collectors.yml");
}

bool loadCollectors(const std::string& path, std::vector<CollectorDefinition>* collectors,
                    std::vector<std::string>* mistakes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        mistakes->push_back("cannot read " + vexhost::terminalSafe(path) + ": " + std::strerror(errno));
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    std::vector<std::string> found;
    if (parseCollectors(text.str(), collectors, &found)) return true;
    for (const std::string& mistake : found) mistakes->push_back(vexhost::terminalSafe(path) + ", " + mistake);
    return false;
}

}  // namespace vextools
