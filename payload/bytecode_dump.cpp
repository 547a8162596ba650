#include "bytecode_dump.hpp"

namespace payload {

namespace {

constexpr std::uint8_t signature[] = {0x1B, 0x4C, 0x4A};
// Flags of up to 32 bits take at most 5 bytes.
constexpr std::size_t max_leb128_bytes = 5;

bool read_leb128(std::span<const std::uint8_t> bytes, std::uint32_t& value)
{
    value = 0;
    for (std::size_t i = 0; i < bytes.size() && i < max_leb128_bytes; i++) {
        value |= std::uint32_t(bytes[i] & 0x7F) << (7 * i);
        if ((bytes[i] & 0x80) == 0)
            return true;
    }
    return false;
}

}  // namespace

DumpHeader read_dump_header(std::span<const std::uint8_t> bytes)
{
    DumpHeader header;
    if (bytes.empty() || bytes[0] != signature[0])
        return header;
    header.kind = DumpKind::malformed;
    if (bytes.size() < sizeof signature + 2 || bytes[1] != signature[1] || bytes[2] != signature[2])
        return header;
    header.version = bytes[3];
    if (!read_leb128(bytes.subspan(4), header.flags))
        return header;
    header.kind = DumpKind::bytecode;
    return header;
}

}  // namespace payload
