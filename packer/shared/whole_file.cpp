/*
 * Reads a file whole, 64 KiB at a time, up to payload::max_position bytes.
 */
#include "whole_file.hpp"

#include "../../payload/payload.hpp"
#include "../../platform/platform.hpp"

#include <cstdio>

WholeFileStatus read_whole_file(const std::string& path, std::vector<std::uint8_t>& bytes)
{
    platform::File f(std::fopen(path.c_str(), "rb"));
    if (!f)
        return WholeFileStatus::unreadable;
    std::uint8_t block[65536];
    std::size_t n;
    while ((n = std::fread(block, 1, sizeof block, f.get())) > 0) {
        // Checked before appending, so bytes never grows past the limit.
        if (bytes.size() + n > payload::max_position)
            return WholeFileStatus::too_large;
        bytes.insert(bytes.end(), block, block + n);
    }
    // fread returning 0 ends the loop both at end of file and on an error; ferror tells the two
    // apart.
    return std::ferror(f.get()) ? WholeFileStatus::unreadable : WholeFileStatus::ok;
}
