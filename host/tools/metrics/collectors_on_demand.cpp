// parseCollectors (collectors_file.h) for a tool that reads collectors files only in some runs
// (vexquery's metrics form): the parser is the module vexcollectors.so, loaded at the first file read.
#include <cstring>

#include "host/tools/hub/tool_module.h"
#include "host/tools/hub/tool_trace.h"
#include "host/tools/metrics/collectors_file.h"
#include "host/tools/metrics/collectors_module.h"

namespace vextools {

bool parseCollectors(std::string_view text, std::vector<CollectorDefinition>* collectors,
                     std::vector<std::string>* mistakes) {
    std::string error;
    void* entry = toolModuleEntry("vexcollectors.so", kVexCollectorsParseName, "collectors reader", &error);
    if (entry == nullptr) {
        traceHubError(error);
        mistakes->push_back(error);
        return false;
    }
    VexCollectorsParse parse = nullptr;
    std::memcpy(&parse, &entry, sizeof parse);  // object pointer to function pointer
    return parse(kVexCollectorsAbiVersion, text.data(), text.size(), collectors, mistakes) != 0;
}

}  // namespace vextools
