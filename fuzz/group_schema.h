// The group database schema of the tree (data/group_schema.sql), for fuzz targets that build a group.
#ifndef VEX_FUZZ_GROUP_SCHEMA_H
#define VEX_FUZZ_GROUP_SCHEMA_H

#include <cstdio>
#include <string>

namespace vexfuzz {

// The schema's text; empty when the file cannot be read (every database built on it then fails).
inline std::string groupSchema() {
    std::string text;
    if (FILE* file = std::fopen(VEX_SOURCE_DIR "/data/group_schema.sql", "rb")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
        std::fclose(file);
    }
    return text;
}

}  // namespace vexfuzz

#endif  // VEX_FUZZ_GROUP_SCHEMA_H
