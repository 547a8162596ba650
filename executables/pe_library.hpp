// What the packer and the Windows runtime read of a Windows DLL: its
// headers, section table and export table, from the file as it lies on
// disk or from its image as mapped in memory. Every read is checked against
// the bytes given; a table that does not fit them is damaged, and nothing
// outside them is read. Part of the runtime stubs: no C++ library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace pe {

constexpr std::uint32_t export_directory = 0;
constexpr std::uint32_t import_directory = 1;
constexpr std::uint32_t exception_directory = 3;
constexpr std::uint32_t relocation_directory = 5;
constexpr std::uint32_t tls_directory = 9;
constexpr std::uint32_t max_directories = 16;

constexpr std::uint16_t file_is_dll = 0x2000;  // IMAGE_FILE_DLL

struct DataDirectory {
    std::uint32_t rva = 0;
    std::uint32_t size = 0;
};

struct LibraryHeaders {
    std::uint16_t machine = 0;
    std::uint16_t characteristics = 0;
    bool pe32_plus = false;
    std::uint64_t image_base = 0;
    std::uint32_t size_of_image = 0;
    std::uint32_t size_of_headers = 0;
    std::uint32_t section_alignment = 0;
    std::uint32_t file_alignment = 0;
    std::uint32_t entry_point = 0;
    std::uint32_t section_table_at = 0;
    std::uint16_t section_count = 0;
    std::uint32_t directory_count = 0;
    DataDirectory directories[max_directories];
};

// Reads the headers of a PE file (or of its mapped image, whose headers
// are the file's). False when the bytes hold none, or headers that
// contradict themselves: a section table outside the headers, alignments
// that are no powers of two, headers larger than the image.
bool read_library_headers(std::span<const std::uint8_t> file, LibraryHeaders& headers);

struct SectionHeader {
    std::uint32_t virtual_size = 0;
    std::uint32_t virtual_address = 0;
    std::uint32_t raw_size = 0;
    std::uint32_t raw_offset = 0;
    std::uint32_t characteristics = 0;
};

// Section i of the table read_library_headers found inside the bytes.
SectionHeader section_at(std::span<const std::uint8_t> file, const LibraryHeaders& headers,
                         std::uint16_t i);

// The directory entry index, zero when the header has none.
DataDirectory directory(const LibraryHeaders& headers, std::uint32_t index);

// The bytes of a PE file, or of its image as mapped in memory, read by RVA:
// in a file through the section table (the part of a section's raw data
// that is mapped, or the headers); in an image directly.
struct ImageView {
    std::span<const std::uint8_t> bytes;
    const LibraryHeaders* headers;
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

}  // namespace pe
