// The module vexcollectors.so: the collectors file's parser behind the C entry point of
// collectors_module.h.
#include "host/tools/metrics/collectors_module.h"

#include <exception>
#include <string_view>

#include "host/tools/metrics/collectors_file.h"

extern "C" __attribute__((visibility("default"))) int vexcollectors_parse(
    uint32_t abiVersion, const char* text, size_t size, std::vector<vextools::CollectorDefinition>* collectors,
    std::vector<std::string>* mistakes) {
    if (collectors == nullptr || mistakes == nullptr) return 0;
    // Nothing thrown crosses the C boundary: a failure is a mistake of its own.
    try {
        if (abiVersion != kVexCollectorsAbiVersion) {
            mistakes->push_back("the collectors reader speaks version " + std::to_string(kVexCollectorsAbiVersion) +
                                ", the tool version " + std::to_string(abiVersion) + " (a module of another build)");
            return 0;
        }
        if (text == nullptr && size != 0) {
            mistakes->push_back("no text given");
            return 0;
        }
        return vextools::parseCollectors(std::string_view(text != nullptr ? text : "", size), collectors, mistakes) ? 1
                                                                                                                    : 0;
    } catch (const std::exception& failure) {
        mistakes->push_back(std::string("the collectors could not be read: ") + failure.what());
    } catch (...) {
        mistakes->push_back("the collectors could not be read");
    }
    return 0;
}
