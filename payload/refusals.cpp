/*
 * Builds the refusal of a rejected trailer in a fixed char buffer with appenders of its own. Each
 * appender writes its characters, with no NUL, and returns the end of them. invalid_trailer chains
 * the appenders and adds the one NUL. The longest message is 131 characters with its NUL, within
 * the 160 of the buffer.
 */
#include "refusals.hpp"

#include "hex_digits.hpp"

#include <cstdint>
#include <string_view>

namespace payload::refusal {

namespace {

char* append_text(char* out, std::string_view text)
{
    for (char c : text)
        *out++ = c;
    return out;
}

char* append_decimal(char* out, std::int32_t value)
{
    // Ten digits hold the largest magnitude, 2147483648.
    char digits[10];
    int n = 0;
    // Negating in unsigned arithmetic also covers the lowest value: -2147483648 gives a magnitude
    // of 2147483648, which an int32 cannot hold.
    std::uint32_t magnitude = value < 0 ? 0u - static_cast<std::uint32_t>(value)
                                        : static_cast<std::uint32_t>(value);
    // A do-while writes one digit even for 0. Digits come out least significant first and are
    // written back in reverse.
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

}  // namespace

void invalid_trailer(const PayloadTrailer& trailer, char (&out)[invalid_trailer_capacity])
{
    char* p = append_text(out, invalid_executable);
    p = append_text(p, "magic is 0x");
    p = append_hex(p, magic_value(trailer.magic), 16, HexCase::upper);
    p = append_text(p, " and should be 0x");
    p = append_hex(p, magic_value(magic), 16, HexCase::upper);
    p = append_text(p, " or number of scripts embedded <1 (");
    // Read as signed, a count of 0xFFFFFFFF prints as -1.
    p = append_decimal(p, static_cast<std::int32_t>(trailer.entry_count));
    p = append_text(p, ")\r\n");
    *p = '\0';
}

}  // namespace payload::refusal
