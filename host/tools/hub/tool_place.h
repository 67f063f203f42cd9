// Where a tool of this tree runs from, the data it finds there, and what its --version says of the
// licence found there.
#ifndef VEX_HOST_TOOLS_TOOL_PLACE_H
#define VEX_HOST_TOOLS_TOOL_PLACE_H

#include <string>

namespace vextools {

// The directory of the running program, for the installed or built layout around it.
std::string ownDirectory();
// A file of the project's data (the demonstration group, the licence) found from the directory of the
// running program: the installed share/vex, or the build tree's data/.  Empty when neither holds it.
std::string findDataFile(const std::string& ownDirectory, const std::string& name);
// The licence line of --version: the LICENSE file beside the tool's data, where it lies.
std::string licenceLine();

}  // namespace vextools

#endif  // VEX_HOST_TOOLS_TOOL_PLACE_H
