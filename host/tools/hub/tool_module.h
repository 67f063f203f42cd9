// The tools' modules: parts of a tool that only some runs need (the route to member agents, the reader
// of collectors files), each a shared object beside the platform libraries that the tool loads when a
// run first needs it, so that a run that does not maps none of it or of the libraries it links.
//
//   void* entry = vextools::toolModuleEntry("vexroute.so", "vexroute_open", "member route", &error);
//
// A module is loaded once and never unloaded: what it makes is released by its own code.
#ifndef VEX_HOST_TOOLS_TOOL_MODULE_H
#define VEX_HOST_TOOLS_TOOL_MODULE_H

#include <string>

namespace vextools {

// Where the module `file` lies: the platform libraries' folder, relative to the tool's own, in the
// build tree as installed.
std::string toolModulePath(const char* file);

// The address of `symbol` in the module `file`, loaded at the first call; null and `*error` ("cannot load
// the WHAT module PATH: why") when the module does not load or lacks the symbol.  A failed load is tried
// again at the next call.  Safe from any thread.
void* toolModuleEntry(const char* file, const char* symbol, const char* what, std::string* error);

// The address of `symbol` in the module `file` if a run loaded it already (never loading it), else null:
// for what a tool does at its end only when it used the module.
void* loadedToolModuleEntry(const char* file, const char* symbol);

}  // namespace vextools

#endif  // VEX_HOST_TOOLS_TOOL_MODULE_H
