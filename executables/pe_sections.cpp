/*
 * Reads a PE image's section table and adds one section to it. read_image_layout fills the
 * ImageLayout that the other functions take. file_offset_of turns an RVA into a file offset
 * through that layout. next_section_rva gives the RVA for a section placed after all the others.
 * add_resource_section then writes that section, using the layout read from the image before any
 * change.
 */
#include "pe_sections.hpp"
#include "little_endian.hpp"

#include <algorithm>
#include <cstring>

namespace pe {

namespace {

using le::load_u32;
using le::store_u32;

constexpr std::uint32_t section_flags = 0x40000040;  // initialised data, readable
constexpr std::uint64_t max_image_end = 0x7FFFFFFF;

// Rounds v up to a multiple of alignment: align_up(1000, 512) is 1511 / 512 * 512 = 1024. A zero
// alignment would divide by zero.
std::uint64_t align_up(std::uint64_t v, std::uint32_t alignment)
{
    return (v + alignment - 1) / alignment * alignment;
}

}  // namespace

LayoutStatus read_image_layout(std::span<const std::uint8_t> image, ImageLayout& layout)
{
    // The layout is reset first, so a failed read never leaves sections from an earlier image.
    layout = ImageLayout{};
    switch (read_headers(image, layout.headers)) {
    case HeaderStatus::not_pe:
        return LayoutStatus::not_pe;
    case HeaderStatus::damaged:
        return LayoutStatus::damaged;
    case HeaderStatus::ok:
        break;
    }
    for (std::uint16_t i = 0; i < layout.headers.section_count; i++) {
        Section s = section_at(image, layout.headers, i);
        // A section with no raw data has no file bytes to check, so only sections with raw bytes
        // must lie inside the file.
        if (s.raw_size != 0 && !le::inside(image, s.raw_offset, s.raw_size))
            return LayoutStatus::damaged;
        layout.sections.push_back(s);
    }
    return LayoutStatus::ok;
}

bool file_offset_of(const ImageLayout& layout, std::uint32_t rva, std::uint32_t size,
                    std::uint32_t& offset)
{
    for (const auto& s : layout.sections) {
        std::uint64_t start = s.virtual_address;
        // The sum is taken in 64 bits so that rva + size cannot wrap. Example: rva 0x2010 and size
        // 16 in a section at 0x2000 with raw data at 0x600 give offset 0x610.
        if (rva < start || std::uint64_t(rva) + size > start + mapped_raw_size(s))
            continue;
        offset = static_cast<std::uint32_t>(s.raw_offset + (rva - start));
        return true;
    }
    return false;
}

std::uint32_t next_section_rva(const ImageLayout& layout)
{
    // Windows maps the sections back to back: the new one starts where the
    // last one's extent ends.
    const Headers& h = layout.headers;
    // The headers' mapped extent is the lower bound. Each section raises it to its aligned end:
    // with alignment 0x1000, a section at 0x3000 with extent 0x1200 gives 0x5000.
    std::uint64_t end = align_up(h.size_of_headers, h.section_alignment);
    for (const auto& s : layout.sections)
        end = std::max(end, align_up(std::uint64_t(s.virtual_address) + section_extent(s), h.section_alignment));
    return static_cast<std::uint32_t>(std::min(end, max_image_end));
}

AddStatus add_resource_section(std::vector<std::uint8_t>& image, const ImageLayout& layout,
                               std::span<const std::uint8_t> tree, std::uint32_t rva)
{
    const Headers& h = layout.headers;
    if (h.directory_count <= resource_directory)
        return AddStatus::no_resource_entry;
    // The new header goes directly after the last one in the section table.
    std::uint64_t header_at = h.section_table_at + layout.sections.size() * section_header_size;
    std::uint64_t first_raw = h.size_of_headers;
    for (const auto& s : layout.sections) {
        if (s.raw_size != 0)
            first_raw = std::min<std::uint64_t>(first_raw, s.raw_offset);
    }
    // The slot must end before the first section's raw data and inside the file, and it must be
    // all zeros, so no data is overwritten. The count must also stay below 0xFFFF because it is
    // stored in 16 bits. All checks come before any write, so a failure leaves the image
    // unchanged.
    if (header_at + section_header_size > first_raw ||
        header_at + section_header_size > image.size() || layout.sections.size() >= 0xFFFF ||
        !std::all_of(image.begin() + header_at, image.begin() + header_at + section_header_size,
                     [](std::uint8_t b) { return b == 0; }))
        return AddStatus::no_header_room;

    std::uint64_t raw_offset = align_up(image.size(), h.file_alignment);
    std::uint64_t raw_size = align_up(tree.size(), h.file_alignment);
    std::uint64_t image_size = align_up(std::uint64_t(rva) + tree.size(), h.section_alignment);
    // This is the last possible failure. Every line after it writes.
    if (raw_offset + raw_size > max_image_end || image_size > max_image_end)
        return AddStatus::too_large;

    // The rest of the array after the name is zero-initialised, so fields not stored below stay 0.
    std::uint8_t header[section_header_size] = {'.', 'r', 's', 'r', 'c', '2'};
    std::vector<std::uint8_t> fields(header, header + section_header_size);
    // These are the header's VirtualSize, VirtualAddress, SizeOfRawData, PointerToRawData and
    // Characteristics, at their standard offsets.
    store_u32(fields, 8, static_cast<std::uint32_t>(tree.size()));
    store_u32(fields, 12, rva);
    store_u32(fields, 16, static_cast<std::uint32_t>(raw_size));
    store_u32(fields, 20, static_cast<std::uint32_t>(raw_offset));
    store_u32(fields, 36, section_flags);
    std::copy(fields.begin(), fields.end(), image.begin() + header_at);

    // NumberOfSections sits 2 bytes into the file header and is stored little-endian, byte by
    // byte.
    std::size_t count_at = h.file_header_at + 2;
    std::uint16_t count = static_cast<std::uint16_t>(layout.sections.size() + 1);
    image[count_at] = static_cast<std::uint8_t>(count);
    image[count_at + 1] = static_cast<std::uint8_t>(count >> 8);
    std::size_t initialised_at = h.optional_at + 8;
    // These write SizeOfInitializedData (+8), SizeOfImage (+56) and CheckSum (+64) of the optional
    // header.
    store_u32(image, initialised_at, static_cast<std::uint32_t>(load_u32(image, initialised_at) + raw_size));
    store_u32(image, h.optional_at + 56, static_cast<std::uint32_t>(image_size));
    store_u32(image, h.optional_at + 64, 0);  // CheckSum
    std::size_t entry = h.directories_at + resource_directory * directory_entry_size;
    store_u32(image, entry, rva);
    store_u32(image, entry + 4, static_cast<std::uint32_t>(tree.size()));

    // The file is padded with zeros to raw_offset, the tree is appended, and then it is padded up
    // to raw_size.
    image.resize(raw_offset, 0);
    image.insert(image.end(), tree.begin(), tree.end());
    image.resize(raw_offset + raw_size, 0);
    return AddStatus::ok;
}

}  // namespace pe
