// zlib's own verdict on a zlib stream, the reference the runtime's inflate
// is held to: the inflated bytes, or nothing when zlib's inflate refuses
// the stream (a bad header, a preset dictionary, damaged or cut data, a
// wrong Adler-32). Bytes after the end of the stream are left alone.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

inline std::optional<std::vector<std::uint8_t>> zlib_inflated(std::span<const std::uint8_t> input)
{
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return std::nullopt;
    z.next_in = const_cast<Bytef*>(input.data());
    z.avail_in = static_cast<uInt>(input.size());
    std::vector<std::uint8_t> out;
    std::uint8_t piece[16384];
    int status = Z_OK;
    while (status == Z_OK) {
        z.next_out = piece;
        z.avail_out = sizeof piece;
        status = inflate(&z, Z_NO_FLUSH);
        out.insert(out.end(), piece, piece + (sizeof piece - z.avail_out));
    }
    inflateEnd(&z);
    if (status != Z_STREAM_END)
        return std::nullopt;
    return out;
}
