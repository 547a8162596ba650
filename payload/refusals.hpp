// The runtime's refusals of a program it cannot run, and of a chunk it
// cannot load: written by the runtime stubs, and shown by the packer's
// --list for a program that the runtime would refuse.
// Part of the runtime stubs: no C++ library, no printf family (on Windows
// it would bring a second formatter of its own into the stubs).
#pragma once

#include "payload.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace payload::refusal {

// A module directory that contradicts itself or lies outside the file.
inline constexpr char corrupted_directory[] = "Invalid executable ! corrupted module directory\r\n";

// A chunk that lies outside the file, or that cannot be read.
inline constexpr char unreadable_chunk[] = "Unable to read into the executable file";

// A chunk that is no whole zlib stream.
inline constexpr char damaged_chunk[] = "Error during data decompression";

// A chunk too large for the memory left.
inline constexpr char chunk_memory[] = "Not enough memory to read the embedded module";

// The windowed stub's only report of a program it cannot start.
inline constexpr char cannot_start[] =
    "Unable to run this program; corrupted executable, permission problem or "
    "insufficient memory\r\n";

// Room for the refusal of a trailer, its NUL included.
constexpr std::size_t invalid_trailer_capacity = 160;

namespace detail {

inline char* append_text(char* out, std::string_view text)
{
    for (char c : text)
        *out++ = c;
    return out;
}

// 16 upper-case hexadecimal digits.
inline char* append_hex64(char* out, std::uint64_t value)
{
    for (int i = 15; i >= 0; i--)
        *out++ = "0123456789ABCDEF"[(value >> (4 * i)) & 0xF];
    return out;
}

inline char* append_decimal(char* out, std::int32_t value)
{
    char digits[11];
    int n = 0;
    std::uint32_t magnitude = value < 0 ? 0u - static_cast<std::uint32_t>(value)
                                        : static_cast<std::uint32_t>(value);
    do {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0)
        *out++ = '-';
    while (n > 0)
        *out++ = digits[--n];
    return out;
}

}  // namespace detail

// Writes the refusal of a trailer that trailer_is_valid rejects, with its
// NUL, into out: the magic found and the one expected as 64-bit numbers,
// and the entry count read as a signed number.
inline void invalid_trailer(const PayloadTrailer& trailer, char (&out)[invalid_trailer_capacity])
{
    char* p = detail::append_text(out, "Invalid executable ! magic is 0x");
    p = detail::append_hex64(p, magic_value(trailer.magic));
    p = detail::append_text(p, " and should be 0x");
    p = detail::append_hex64(p, magic_value(magic));
    p = detail::append_text(p, " or number of scripts embedded <1 (");
    p = detail::append_decimal(p, static_cast<std::int32_t>(trailer.entry_count));
    p = detail::append_text(p, ")\r\n");
    *p = '\0';
}

}  // namespace payload::refusal
