/*
 * Reads a PE file's headers into one Headers value. The DOS header gives the PE signature's offset
 * and the file header follows it. The optional header comes next; its magic picks the PE32 or
 * PE32+ layout, and the data directories sit at its end. The section table follows it. Each field
 * is loaded only when the bytes hold it and is otherwise left 0, and read_headers then judges the
 * whole as ok, not_pe or damaged. The section helpers read entries of a table already found ok and
 * work out how much of a section the image covers.
 */
#include "pe_headers.hpp"

#include "little_endian.hpp"

namespace pe {

namespace {

using le::inside;
using le::load_u16;
using le::load_u32;
using le::load_u64;

constexpr std::uint16_t magic_pe32 = 0x10B;
constexpr std::uint16_t magic_pe32_plus = 0x20B;
constexpr std::size_t dos_header_size = 0x40;
constexpr std::size_t lfanew_at = 0x3C;
// The 4-byte signature plus the 20-byte file header.
constexpr std::size_t signature_and_file_header = 24;
constexpr std::uint32_t max_file_alignment = 0x10000;

// The optional header's fields at the same offsets in PE32 and PE32+.
constexpr std::size_t entry_point_at = 16;
constexpr std::size_t section_alignment_at = 32;
constexpr std::size_t file_alignment_at = 36;
constexpr std::size_t size_of_image_at = 56;
constexpr std::size_t size_of_headers_at = 60;
constexpr std::size_t subsystem_at = 68;
constexpr std::size_t dll_characteristics_at = 70;

// The part of the optional header that its declared size and the bytes
// hold.
struct Optional {
    std::span<const std::uint8_t> bytes;

    // A read past the held part gives 0, so a short optional header leaves its later fields 0
    // instead of reading the section table or past the bytes.
    std::uint16_t u16(std::size_t at) const { return inside(bytes, at, 2) ? load_u16(bytes, at) : 0; }
    std::uint32_t u32(std::size_t at) const { return inside(bytes, at, 4) ? load_u32(bytes, at) : 0; }
    std::uint64_t u64(std::size_t at) const { return inside(bytes, at, 8) ? load_u64(bytes, at) : 0; }
};

bool is_power_of_two(std::uint32_t n)
{
    // n & (n - 1) clears the lowest set bit: 0x1000 & 0x0FFF is 0, but 0x1800 & 0x17FF is 0x1000.
    return n != 0 && (n & (n - 1)) == 0;
}

// Where the count of data directories lies for the optional header's
// magic, the entries following it; 0 for another magic.
std::uint32_t directory_count_at(std::uint16_t magic)
{
    // PE32+ has wider fields before the count, so the count sits 16 bytes further in.
    if (magic == magic_pe32)
        return 92;
    if (magic == magic_pe32_plus)
        return 108;
    return 0;
}

void read_directories(const Optional& opt, Headers& h)
{
    const std::uint32_t count_at = directory_count_at(h.magic);
    if (count_at == 0 || !inside(opt.bytes, count_at, 4))
        return;
    // Set before the entries are cut down, so a nonzero value means the count field was held even
    // when no entries follow it.
    h.directories_at = h.optional_at + count_at + 4;
    std::uint32_t count = load_u32(opt.bytes, count_at);
    // Cut to the entries the held bytes contain: a PE32 optional header of 224 bytes leaves (224 -
    // 92 - 4) / 8 = 16 entries of room.
    const std::size_t room = (opt.bytes.size() - count_at - 4) / directory_entry_size;
    if (count > room)
        count = static_cast<std::uint32_t>(room);
    // Then cut to the array's size, whatever the count field claims.
    if (count > max_directories)
        count = max_directories;
    h.directory_count = count;
    for (std::uint32_t i = 0; i < count; i++) {
        h.directories[i].rva = load_u32(opt.bytes, count_at + 4 + directory_entry_size * i);
        h.directories[i].size = load_u32(opt.bytes, count_at + 8 + directory_entry_size * i);
    }
}

void read_optional(const Optional& opt, Headers& h)
{
    h.magic = opt.u16(0);
    h.pe32_plus = h.magic == magic_pe32_plus;
    // PE32+ keeps an 8-byte image base at 24; PE32 keeps a 4-byte one at 28, behind its base of
    // data.
    h.image_base = h.pe32_plus ? opt.u64(24) : opt.u32(28);
    h.entry_point = opt.u32(entry_point_at);
    h.section_alignment = opt.u32(section_alignment_at);
    h.file_alignment = opt.u32(file_alignment_at);
    h.size_of_image = opt.u32(size_of_image_at);
    h.size_of_headers = opt.u32(size_of_headers_at);
    h.subsystem = opt.u16(subsystem_at);
    h.dll_characteristics = opt.u16(dll_characteristics_at);
    // Read last because it needs h.magic, set above.
    read_directories(opt, h);
}

// The file alignment is a power of two of at most 64 KiB (the PE format's
// limit), the section alignment no smaller.
bool alignments_hold(const Headers& h)
{
    return is_power_of_two(h.section_alignment) && is_power_of_two(h.file_alignment) &&
           h.file_alignment <= max_file_alignment && h.file_alignment <= h.section_alignment;
}

}  // namespace

Machine machine_of(std::uint16_t value)
{
    if (value == machine_i386)
        return Machine::i386;
    if (value == machine_amd64)
        return Machine::x86_64;
    return Machine::other;
}

HeaderStatus read_headers(std::span<const std::uint8_t> bytes, Headers& h)
{
    h = Headers{};
    // The whole 64-byte DOS header, starting with "MZ", must be present before e_lfanew is read at
    // 0x3C.
    if (!inside(bytes, 0, dos_header_size) || bytes[0] != 'M' || bytes[1] != 'Z')
        return HeaderStatus::not_pe;
    const std::uint64_t pe = load_u32(bytes, lfanew_at);
    // The signature, "PE" followed by two zero bytes, and the file header behind it must lie
    // wholly in the bytes.
    if (!inside(bytes, pe, signature_and_file_header) || load_u32(bytes, pe) != 0x00004550)
        return HeaderStatus::not_pe;
    h.file_header_at = static_cast<std::uint32_t>(pe + 4);
    h.machine = load_u16(bytes, h.file_header_at);
    h.section_count = load_u16(bytes, h.file_header_at + 2);
    h.optional_size = load_u16(bytes, h.file_header_at + 16);
    h.characteristics = load_u16(bytes, h.file_header_at + 18);
    h.optional_at = h.file_header_at + 20;
    h.section_table_at = h.optional_at + h.optional_size;

    const bool whole = inside(bytes, h.optional_at, h.optional_size);
    // When the bytes end inside the optional header, only the part they hold is read, so its
    // fields fill as far as possible while the status becomes damaged.
    const std::size_t held = whole ? h.optional_size : bytes.size() - h.optional_at;
    read_optional(Optional{bytes.subspan(h.optional_at, held)}, h);

    // Computed in 64 bits: up to 65535 sections of 40 bytes are added to a 32-bit offset.
    const std::uint64_t table_end =
        h.section_table_at + std::uint64_t(h.section_count) * section_header_size;
    // directories_at of 0 covers both a wrong magic and an optional header too short for its count
    // field.
    if (!whole || h.directories_at == 0 || !alignments_hold(h) || h.size_of_headers > h.size_of_image ||
        table_end > h.size_of_headers || !inside(bytes, 0, table_end))
        return HeaderStatus::damaged;
    return HeaderStatus::ok;
}

DataDirectory directory(const Headers& headers, std::uint32_t index)
{
    // Any index at or past the count, including every index when the count is 0, gives an empty
    // entry.
    return index < headers.directory_count ? headers.directories[index] : DataDirectory{};
}

Section section_at(std::span<const std::uint8_t> bytes, const Headers& headers, std::uint16_t i)
{
    // No bounds checks: an ok status from read_headers proved that the whole table lies in bytes,
    // so i must be below section_count.
    const std::size_t at = headers.section_table_at + std::size_t(i) * section_header_size;
    Section s;
    s.virtual_size = load_u32(bytes, at + 8);
    s.virtual_address = load_u32(bytes, at + 12);
    s.raw_size = load_u32(bytes, at + 16);
    s.raw_offset = load_u32(bytes, at + 20);
    s.characteristics = load_u32(bytes, at + 36);
    return s;
}

std::uint32_t section_extent(const Section& s)
{
    return s.virtual_size != 0 ? s.virtual_size : s.raw_size;
}

std::uint32_t mapped_raw_size(const Section& s)
{
    const std::uint32_t extent = section_extent(s);
    // A virtual size of 0x1200 with a raw size of 0x1400 maps 0x1200 raw bytes; a virtual size of
    // 0 falls back to the raw size, so all of it is mapped.
    return extent < s.raw_size ? extent : s.raw_size;
}

}  // namespace pe
