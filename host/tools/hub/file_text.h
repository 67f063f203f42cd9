// The whole content of a file, for the tools and the tests that read schemas and scripts.
#ifndef VEX_HOST_TOOLS_FILE_TEXT_H
#define VEX_HOST_TOOLS_FILE_TEXT_H

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace vextools {

// Every byte of the file at `path`, or nullopt when it cannot be opened or read.
inline std::optional<std::string> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return content.str();
}

}  // namespace vextools

#endif  // VEX_HOST_TOOLS_FILE_TEXT_H
