// Files of the machine as benchmark data.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The first limit bytes of the file at path (fewer for a shorter file, none when it is absent).
inline std::vector<uint8_t> read_prefix(const std::string& path, size_t limit) {
    std::vector<uint8_t> out;
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        out.resize(limit);
        out.resize(std::fread(out.data(), 1, limit, file));
        std::fclose(file);
    }
    return out;
}
