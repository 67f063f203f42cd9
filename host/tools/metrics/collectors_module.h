// The collectors file's parser as the module vexcollectors.so, which vexquery loads only for the
// metrics form (--format prometheus), so that its other runs map nothing of yaml-cpp:
//
//   auto parse = reinterpret_cast<VexCollectorsParse>(
//       vextools::toolModuleEntry("vexcollectors.so", kVexCollectorsParseName, "collectors reader", &error));
//   bool ok = parse(kVexCollectorsAbiVersion, text.data(), text.size(), &collectors, &mistakes) != 0;
//
// vexcollectors_parse is the module's one export: parseCollectors (collectors_file.h) behind a C name.
// Its vectors are the caller's, of the same build (the version says which), filled as parseCollectors
// fills them.
#ifndef VEX_HOST_TOOLS_METRICS_COLLECTORS_MODULE_H
#define VEX_HOST_TOOLS_METRICS_COLLECTORS_MODULE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/tools/metrics/collector_definition.h"

extern "C" {

// Bumped whenever CollectorDefinition or the entry point changes: a module of another build refuses.
inline constexpr uint32_t kVexCollectorsAbiVersion = 1;
inline constexpr char kVexCollectorsParseName[] = "vexcollectors_parse";

// 1 when `text` (`size` bytes) holds collectors and no mistake; 0 with `*mistakes` ("line N: ...")
// otherwise, or with one mistake when `abiVersion` is not the module's.
using VexCollectorsParse = int (*)(uint32_t abiVersion, const char* text, size_t size,
                                   std::vector<vextools::CollectorDefinition>* collectors,
                                   std::vector<std::string>* mistakes);

int vexcollectors_parse(uint32_t abiVersion, const char* text, size_t size,
                        std::vector<vextools::CollectorDefinition>* collectors, std::vector<std::string>* mistakes);

}  // extern "C"

#endif  // VEX_HOST_TOOLS_METRICS_COLLECTORS_MODULE_H
