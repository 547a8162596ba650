#include "pe_sections.hpp"
#include "../payload/little_endian.hpp"
#include "pe_image.hpp"

#include <algorithm>
#include <cstring>

namespace pe {

namespace {

using le::inside;
using le::load_u16;
using le::load_u32;
using le::store_u32;

constexpr std::size_t section_header_size = 40;
constexpr std::uint32_t section_flags = 0x40000040;  // initialised data, readable
constexpr std::uint64_t max_image_end = 0x7FFFFFFF;
constexpr std::uint32_t max_file_alignment = 0x10000;

bool power_of_two(std::uint32_t v)
{
    return v != 0 && (v & (v - 1)) == 0;
}

std::uint64_t align_up(std::uint64_t v, std::uint32_t alignment)
{
    return (v + alignment - 1) / alignment * alignment;
}

}  // namespace

LayoutStatus read_image_layout(std::span<const std::uint8_t> image, ImageLayout& layout)
{
    layout = ImageLayout{};
    if (!inside(image, 0, 0x40) || image[0] != 'M' || image[1] != 'Z')
        return LayoutStatus::not_pe;
    std::uint64_t pe = load_u32(image, 0x3C);
    if (!inside(image, pe, 24) || std::memcmp(&image[pe], "PE\0\0", 4) != 0)
        return LayoutStatus::not_pe;
    layout.file_header_at = static_cast<std::uint32_t>(pe + 4);
    std::uint32_t section_count = load_u16(image, pe + 6);
    std::uint32_t optional_size = load_u16(image, pe + 20);
    std::uint64_t optional = pe + 24;
    if (!inside(image, optional, 2))
        return LayoutStatus::damaged;
    std::uint32_t count_at = directory_count_at(load_u16(image, optional));
    if (count_at == 0)
        return LayoutStatus::damaged;
    if (optional_size < count_at + 4 || !inside(image, optional, optional_size))
        return LayoutStatus::damaged;
    layout.optional_at = static_cast<std::uint32_t>(optional);
    layout.section_alignment = load_u32(image, optional + 32);
    layout.file_alignment = load_u32(image, optional + 36);
    layout.size_of_image = load_u32(image, optional + 56);
    layout.size_of_headers = load_u32(image, optional + 60);
    layout.directories_at = static_cast<std::uint32_t>(optional + count_at + 4);
    std::uint32_t count = load_u32(image, optional + count_at);
    layout.directory_count = std::min<std::uint32_t>(count, (optional_size - count_at - 4) / 8);
    layout.section_table_at = static_cast<std::uint32_t>(optional + optional_size);
    // The file alignment is a power of two of at most 64 KiB (the PE
    // format's limit), the section alignment no smaller.
    if (!power_of_two(layout.section_alignment) || !power_of_two(layout.file_alignment) ||
        layout.file_alignment > max_file_alignment || layout.file_alignment > layout.section_alignment)
        return LayoutStatus::damaged;
    std::uint64_t table_end = layout.section_table_at + std::uint64_t(section_count) * section_header_size;
    if (table_end > layout.size_of_headers || !inside(image, 0, table_end))
        return LayoutStatus::damaged;
    for (std::uint32_t i = 0; i < section_count; i++) {
        std::size_t at = layout.section_table_at + i * section_header_size;
        Section s;
        s.virtual_size = load_u32(image, at + 8);
        s.virtual_address = load_u32(image, at + 12);
        s.raw_size = load_u32(image, at + 16);
        s.raw_offset = load_u32(image, at + 20);
        if (s.raw_size != 0 && !inside(image, s.raw_offset, s.raw_size))
            return LayoutStatus::damaged;
        layout.sections.push_back(s);
    }
    return LayoutStatus::ok;
}

bool file_offset_of(const ImageLayout& layout, std::uint32_t rva, std::uint32_t size,
                    std::uint32_t& offset)
{
    for (const auto& s : layout.sections) {
        // Windows maps a section's raw data only up to its virtual size:
        // what lies past it in the file is no part of the image, and the
        // addresses there may belong to the next section.
        std::uint64_t start = s.virtual_address;
        std::uint64_t mapped = s.virtual_size != 0 ? std::min(s.virtual_size, s.raw_size) : s.raw_size;
        if (rva < start || std::uint64_t(rva) + size > start + mapped)
            continue;
        offset = static_cast<std::uint32_t>(s.raw_offset + (rva - start));
        return true;
    }
    return false;
}

bool read_directory(std::span<const std::uint8_t> image, const ImageLayout& layout,
                    std::uint32_t index, std::uint32_t& rva, std::uint32_t& size)
{
    if (index >= layout.directory_count)
        return false;
    std::size_t at = layout.directories_at + index * 8;
    rva = load_u32(image, at);
    size = load_u32(image, at + 4);
    return true;
}

std::uint32_t next_section_rva(const ImageLayout& layout)
{
    // Windows maps the sections back to back: the new one starts where the
    // last one's virtual size (its raw size when that is 0) ends.
    std::uint64_t end = align_up(layout.size_of_headers, layout.section_alignment);
    for (const auto& s : layout.sections) {
        std::uint64_t span = s.virtual_size != 0 ? s.virtual_size : s.raw_size;
        end = std::max(end, align_up(std::uint64_t(s.virtual_address) + span, layout.section_alignment));
    }
    return static_cast<std::uint32_t>(std::min(end, max_image_end));
}

AddStatus add_resource_section(std::vector<std::uint8_t>& image, const ImageLayout& layout,
                               std::span<const std::uint8_t> tree, std::uint32_t rva)
{
    if (layout.directory_count <= resource_directory)
        return AddStatus::no_resource_entry;
    std::uint64_t header_at =
        layout.section_table_at + layout.sections.size() * section_header_size;
    std::uint64_t first_raw = layout.size_of_headers;
    for (const auto& s : layout.sections) {
        if (s.raw_size != 0)
            first_raw = std::min<std::uint64_t>(first_raw, s.raw_offset);
    }
    if (header_at + section_header_size > first_raw ||
        header_at + section_header_size > image.size() || layout.sections.size() >= 0xFFFF ||
        !std::all_of(image.begin() + header_at, image.begin() + header_at + section_header_size,
                     [](std::uint8_t b) { return b == 0; }))
        return AddStatus::no_header_room;

    std::uint64_t raw_offset = align_up(image.size(), layout.file_alignment);
    std::uint64_t raw_size = align_up(tree.size(), layout.file_alignment);
    std::uint64_t image_size = align_up(std::uint64_t(rva) + tree.size(), layout.section_alignment);
    if (raw_offset + raw_size > max_image_end || image_size > max_image_end)
        return AddStatus::too_large;

    std::uint8_t header[section_header_size] = {'.', 'r', 's', 'r', 'c', '2'};
    std::vector<std::uint8_t> fields(header, header + section_header_size);
    store_u32(fields, 8, static_cast<std::uint32_t>(tree.size()));
    store_u32(fields, 12, rva);
    store_u32(fields, 16, static_cast<std::uint32_t>(raw_size));
    store_u32(fields, 20, static_cast<std::uint32_t>(raw_offset));
    store_u32(fields, 36, section_flags);
    std::copy(fields.begin(), fields.end(), image.begin() + header_at);

    std::size_t count_at = layout.file_header_at + 2;
    std::uint16_t count = static_cast<std::uint16_t>(layout.sections.size() + 1);
    image[count_at] = static_cast<std::uint8_t>(count);
    image[count_at + 1] = static_cast<std::uint8_t>(count >> 8);
    std::size_t initialised_at = layout.optional_at + 8;
    store_u32(image, initialised_at, static_cast<std::uint32_t>(load_u32(image, initialised_at) + raw_size));
    store_u32(image, layout.optional_at + 56, static_cast<std::uint32_t>(image_size));
    store_u32(image, layout.optional_at + 64, 0);  // CheckSum
    std::size_t entry = layout.directories_at + resource_directory * 8;
    store_u32(image, entry, rva);
    store_u32(image, entry + 4, static_cast<std::uint32_t>(tree.size()));

    image.resize(raw_offset, 0);
    image.insert(image.end(), tree.begin(), tree.end());
    image.resize(raw_offset + raw_size, 0);
    return AddStatus::ok;
}

}  // namespace pe
