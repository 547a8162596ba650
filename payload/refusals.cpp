#include "refusals.hpp"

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

// 16 upper-case hexadecimal digits.
char* append_hex64(char* out, std::uint64_t value)
{
    for (int i = 15; i >= 0; i--) {
        out[i] = "0123456789ABCDEF"[value & 0xF];
        value >>= 4;
    }
    return out + 16;
}

char* append_decimal(char* out, std::int32_t value)
{
    char digits[10];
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

}  // namespace

void invalid_trailer(const PayloadTrailer& trailer, char (&out)[invalid_trailer_capacity])
{
    char* p = append_text(out, "Invalid executable ! magic is 0x");
    p = append_hex64(p, magic_value(trailer.magic));
    p = append_text(p, " and should be 0x");
    p = append_hex64(p, magic_value(magic));
    p = append_text(p, " or number of scripts embedded <1 (");
    p = append_decimal(p, static_cast<std::int32_t>(trailer.entry_count));
    p = append_text(p, ")\r\n");
    *p = '\0';
}

}  // namespace payload::refusal
