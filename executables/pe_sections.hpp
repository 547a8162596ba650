// The section layout of a Windows program's image, read from the whole file,
// and the one change the packer makes to it: a new last section that holds
// the resource tree. Every read is checked against the bytes given.
#pragma once

#include "pe_headers.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace pe {

struct ImageLayout {
    Headers headers;
    std::vector<Section> sections;
};

enum class LayoutStatus { ok, not_pe, damaged };

// Reads the headers and the section table. not_pe: no PE signature where
// the DOS header says; damaged: headers that read_headers finds damaged,
// or a section's raw data outside the file.
LayoutStatus read_image_layout(std::span<const std::uint8_t> image, ImageLayout& layout);

// The file offset of size bytes at rva, when they lie in the part of one
// section's raw data that the image maps.
bool file_offset_of(const ImageLayout& layout, std::uint32_t rva, std::uint32_t size,
                    std::uint32_t& offset);

// The RVA a section added behind every other one gets.
std::uint32_t next_section_rva(const ImageLayout& layout);

enum class AddStatus { ok, no_header_room, no_resource_entry, too_large };

// Adds a section named ".rsrc2" holding tree at rva (next_section_rva) as
// the image's last section, its raw data behind the file's last byte,
// aligned with zeros to the file alignment; points the resource directory
// at it, grows SizeOfImage and SizeOfInitializedData, and sets CheckSum to
// 0. Nothing else in image moves or changes. Fails, leaving image as it
// was, when the section table has no zeroed room for one more header
// inside the headers, or the header has no resource directory entry.
AddStatus add_resource_section(std::vector<std::uint8_t>& image, const ImageLayout& layout,
                               std::span<const std::uint8_t> tree, std::uint32_t rva);

}  // namespace pe
