// A whole file's bytes, for the benchmark helpers.
#pragma once

#include <fstream>
#include <string>

inline std::string file_contents(const char* path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::string data(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(data.data(), static_cast<std::streamsize>(data.size()));
    return data;
}
