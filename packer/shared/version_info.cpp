/*
 * Builds a version resource as nested blocks, and checks the text that goes into it. parse_version
 * and utf8_to_utf16 turn text into the numbers and UTF-16 strings of a VersionInfo.
 * version_resource then writes the root block with the fixed part, a StringFileInfo block with one
 * string table, and a VarFileInfo block with one translation. Each BlockWriter::open writes a zero
 * length that close patches once the block's value and children are written, so every open needs
 * its close, innermost first.
 */
#include "version_info.hpp"

namespace {

constexpr std::uint32_t fixed_signature = 0xFEEF04BD;
constexpr std::uint32_t fixed_structure_version = 0x00010000;
constexpr std::uint32_t fixed_flags_mask = 0x3F;
constexpr std::uint32_t os_nt_windows32 = 0x00040004;
constexpr std::uint32_t type_application = 1;
constexpr std::uint16_t language_us_english = 0x0409;
constexpr std::uint16_t codepage_unicode = 1200;
constexpr std::uint16_t text_value = 1;
constexpr std::uint16_t binary_value = 0;

// Builds the nested blocks of a version resource: each block is a length,
// a value length, a type, a NUL-terminated UTF-16 key, padding to 4 bytes,
// the value, then its children, each aligned to 4 bytes.
class BlockWriter {
public:
    std::vector<std::uint8_t> bytes;
    // A block's length is 16 bits wide.
    bool too_long = false;

    // Returns where the block starts, so that close can fill in its length.
    std::size_t open(std::u16string_view key, std::uint16_t value_length, std::uint16_t type)
    {
        align();
        std::size_t start = bytes.size();
        put16(0);
        put16(value_length);
        put16(type);
        for (char16_t c : key)
            put16(c);
        put16(0);
        // Pads so that the value starts on a 4-byte boundary.
        align();
        return start;
    }

    void close(std::size_t start)
    {
        // Counted from the header to the current end, so it covers the value and every child
        // written since open.
        std::size_t length = bytes.size() - start;
        // This is only flagged: the low 16 bits are still written, and version_resource then
        // throws the whole result away.
        if (length > 0xFFFF)
            too_long = true;
        bytes[start] = static_cast<std::uint8_t>(length);
        bytes[start + 1] = static_cast<std::uint8_t>(length >> 8);
    }

    void put16(std::uint32_t v)
    {
        bytes.push_back(static_cast<std::uint8_t>(v));
        bytes.push_back(static_cast<std::uint8_t>(v >> 8));
    }

    void put32(std::uint32_t v)
    {
        put16(v & 0xFFFF);
        put16(v >> 16);
    }

    void align()
    {
        while (bytes.size() % 4 != 0)
            bytes.push_back(0);
    }
};

void put_version(BlockWriter& w, const VersionNumbers& v)
{
    w.put32(std::uint32_t(v[0]) << 16 | v[1]);
    w.put32(std::uint32_t(v[2]) << 16 | v[3]);
}

void put_fixed_part(BlockWriter& w, const VersionInfo& info)
{
    w.put32(fixed_signature);
    w.put32(fixed_structure_version);
    put_version(w, info.file_version);
    put_version(w, info.product_version);
    w.put32(fixed_flags_mask);
    w.put32(0);  // flags
    w.put32(os_nt_windows32);
    w.put32(type_application);
    w.put32(0);  // subtype
    w.put32(0);  // date, high
    w.put32(0);  // date, low
}

// Thirteen 32-bit words are written by put_fixed_part: 13 × 4 = 52 bytes.
constexpr std::uint16_t fixed_part_size = 52;

}  // namespace

bool parse_version(std::string_view text, VersionNumbers& numbers)
{
    // Cleared first, so the numbers not written stay 0: "1.2" gives 1, 2, 0, 0.
    numbers = {};
    std::size_t part = 0;
    std::size_t digits = 0;
    std::uint32_t value = 0;
    for (std::size_t i = 0; i <= text.size(); i++) {
        if (i == text.size() || text[i] == '.') {
            // An empty number ("", "1..2", "1.") or a fifth number fails.
            if (digits == 0 || part == numbers.size())
                return false;
            numbers[part++] = static_cast<std::uint16_t>(value);
            digits = 0;
            value = 0;
            continue;
        }
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + std::uint32_t(text[i] - '0');
        digits++;
        // Checked after each digit, so value never overflows. Leading zeros are allowed: "007"
        // reads as 7.
        if (value > 0xFFFF)
            return false;
    }
    return true;
}

bool utf8_to_utf16(std::string_view text, std::u16string& out)
{
    out.clear();
    std::size_t i = 0;
    while (i < text.size()) {
        auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
        std::uint32_t c = byte(i);
        // The sequence length comes from the lead byte. Continuation bytes, the overlong leads
        // 0xC0 and 0xC1, and leads from 0xF5 up all get 0 and are refused.
        std::size_t length = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3
                                                                      : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        if (length == 0 || i + length > text.size())
            return false;
        if (length > 1)
            c &= 0x3F >> (length - 1);
        for (std::size_t k = 1; k < length; k++) {
            if ((byte(i + k) & 0xC0) != 0x80)
                return false;
            c = c << 6 | (byte(i + k) & 0x3F);
        }
        // Two-byte overlongs were already refused by the lead-byte range. Surrogate code points
        // are not allowed in UTF-8.
        bool overlong = (length == 3 && c < 0x800) || (length == 4 && c < 0x10000);
        if (overlong || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return false;
        // Past U+FFFF a surrogate pair is written: U+1F600 becomes 0xF600, giving D83D then DE00.
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
        i += length;
    }
    return true;
}

std::vector<std::uint8_t> version_resource(const VersionInfo& info)
{
    BlockWriter w;
    // The root's value length counts bytes; a string's value length below counts UTF-16 units,
    // including its NUL.
    std::size_t root = w.open(u"VS_VERSION_INFO", fixed_part_size, binary_value);
    put_fixed_part(w, info);

    std::size_t string_info = w.open(u"StringFileInfo", 0, text_value);
    // This key matches the translation written below: 0x0409, then 1200, which is 0x04B0.
    std::size_t table = w.open(u"040904B0", 0, text_value);
    for (const auto& [key, value] : info.strings) {
        std::size_t string = w.open(key, static_cast<std::uint16_t>(value.size() + 1), text_value);
        for (char16_t c : value)
            w.put16(c);
        w.put16(0);
        w.close(string);
    }
    w.close(table);
    w.close(string_info);

    std::size_t var_info = w.open(u"VarFileInfo", 0, text_value);
    std::size_t translation = w.open(u"Translation", 4, binary_value);
    w.put16(language_us_english);
    w.put16(codepage_unicode);
    w.close(translation);
    w.close(var_info);
    w.close(root);
    if (w.too_long)
        return {};
    return w.bytes;
}
