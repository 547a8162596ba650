// What the packer and the Windows runtime read of a Windows DLL beyond its
// headers (pe_headers): its export table and the types of its resources, from the file as it lies on disk
// or from its image as mapped in memory. Every read is checked against the
// bytes given; a table that does not fit them is damaged, and nothing
// outside them is read. Part of the runtime stubs: no C++ library.
#pragma once

#include "pe_headers.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace pe {

// The bytes of a PE file, or of its image as mapped in memory, read by RVA:
// in a file through the section table (the part of a section's raw data
// that is mapped, or the headers); in an image directly.
struct ImageView {
    std::span<const std::uint8_t> bytes;
    const Headers* headers;
    bool mapped;
};

// The size bytes at rva, when they lie in one piece of the view.
bool view_range(const ImageView& view, std::uint32_t rva, std::uint32_t size,
                std::span<const std::uint8_t>& range);

// The NUL-terminated string at rva.
bool view_string(const ImageView& view, std::uint32_t rva, std::string_view& text);

enum class ReadStatus { ok, damaged };

// Called for each exported name with its RVA (which, forwarded, points
// to the forwarding text); returning false stops the walk.
using ExportVisitor = bool (*)(void* context, std::string_view name, std::uint32_t rva,
                               bool forwarded);

// Visits the names of the export table, in its order.
ReadStatus visit_exports(const ImageView& view, ExportVisitor visit, void* context);

// The RVA of the exported function of that name; false when there is none,
// the export is forwarded to another DLL, or its RVA lies outside the image.
bool find_export(const ImageView& view, std::string_view name, std::uint32_t& rva);

// Whether the resource tree's root lists the resource type of that number
// (pe_resources reads the whole tree, for the packer).
ReadStatus find_resource_type(const ImageView& view, std::uint16_t type, bool& found);

}  // namespace pe
