#include "pe_image.hpp"
#include "../payload/little_endian.hpp"

namespace pe {

namespace {

using le::inside;
using le::load_u16;
using le::load_u32;

constexpr std::uint16_t machine_i386 = 0x14C;
constexpr std::uint16_t machine_amd64 = 0x8664;
constexpr std::uint16_t magic_pe32 = 0x10B;
constexpr std::uint16_t magic_pe32_plus = 0x20B;
constexpr std::uint32_t security_directory = 4;
constexpr std::size_t directory_entry_size = 8;
// Where the subsystem lies in the optional header, PE32 and PE32+ alike.
constexpr std::uint64_t subsystem_at = 68;

}  // namespace

Machine machine_of(std::uint16_t value)
{
    if (value == machine_i386)
        return Machine::i386;
    if (value == machine_amd64)
        return Machine::x86_64;
    return Machine::other;
}

std::uint32_t directory_count_at(std::uint16_t magic)
{
    if (magic == magic_pe32)
        return 92;
    if (magic == magic_pe32_plus)
        return 108;
    return 0;
}

bool read_image_facts(std::span<const std::uint8_t> head, ImageFacts& facts)
{
    facts = ImageFacts{};
    if (!inside(head, 0, 0x40) || head[0] != 'M' || head[1] != 'Z')
        return false;
    // The PE signature, the file header (20 bytes), the optional header.
    std::uint64_t pe = load_u32(head, 0x3C);
    if (!inside(head, pe, 24) || head[pe] != 'P' || head[pe + 1] != 'E' || head[pe + 2] != 0 ||
        head[pe + 3] != 0)
        return false;
    facts.machine_number = load_u16(head, pe + 4);
    facts.machine = machine_of(facts.machine_number);
    std::uint64_t optional_size = load_u16(head, pe + 20);
    std::uint64_t optional = pe + 24;
    if (optional_size < 2 || !inside(head, optional, 2))
        return true;
    if (optional_size >= subsystem_at + 2 && inside(head, optional, subsystem_at + 2))
        facts.subsystem = load_u16(head, optional + subsystem_at);

    std::uint64_t count_at = directory_count_at(load_u16(head, optional));
    if (count_at == 0)
        return true;
    std::uint64_t entry_at = count_at + 4 + security_directory * directory_entry_size;
    if (optional_size < entry_at + directory_entry_size ||
        !inside(head, optional, entry_at + directory_entry_size) ||
        load_u32(head, optional + count_at) <= security_directory)
        return true;
    facts.security_entry = static_cast<std::uint32_t>(optional + entry_at);
    facts.certificate_offset = load_u32(head, facts.security_entry);
    facts.certificate_size = load_u32(head, facts.security_entry + 4);
    return true;
}

std::uint64_t end_before_certificates(const ImageFacts& facts, std::uint64_t file_size)
{
    if (facts.security_entry == 0 || facts.certificate_size == 0)
        return file_size;
    std::uint64_t offset = facts.certificate_offset;
    if (offset < std::uint64_t(facts.security_entry) + directory_entry_size ||
        offset + facts.certificate_size != file_size)
        return file_size;
    return offset;
}

std::size_t alignment_padding(std::span<const std::uint8_t> before_end)
{
    std::size_t zeros = 0;
    while (zeros < max_alignment_padding && zeros < before_end.size() &&
           before_end[before_end.size() - 1 - zeros] == 0)
        zeros++;
    return zeros;
}

}  // namespace pe
