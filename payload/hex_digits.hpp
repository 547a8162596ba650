// Numbers written as hexadecimal digits, zero-padded, into a buffer of
// characters of any width (char for messages, wchar_t for Windows paths).
// Part of the runtime stubs: no C++ library, no printf family.
#pragma once

#include <cstdint>

namespace payload {

enum class HexCase { upper, lower };

// Writes the low 4 * count bits of value as count digits, the most
// significant first, and gives the end of them; writes no NUL.
template <typename Char>
Char* append_hex(Char* out, std::uint64_t value, int count, HexCase letters)
{
    const char* digits = letters == HexCase::upper ? "0123456789ABCDEF" : "0123456789abcdef";
    for (int i = count - 1; i >= 0; i--) {
        out[i] = static_cast<Char>(digits[value & 0xF]);
        value >>= 4;
    }
    return out + count;
}

}  // namespace payload
