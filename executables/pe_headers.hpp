// The headers of a PE file (a Windows program or DLL), read once for every
// user: the DOS header and the PE signature it points to, the file header,
// the optional header with its data directories, and the section table.
// Every read is checked against the bytes given. Part of the runtime stubs:
// no C++ library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace pe {

// The packer and the runtime look for a PE header in at most this many of a
// file's first bytes.
constexpr std::size_t header_read_size = 4096;

// The file header's machine field.
constexpr std::uint16_t machine_i386 = 0x14C;
constexpr std::uint16_t machine_amd64 = 0x8664;

enum class Machine { other, i386, x86_64 };

// The machine a file header's machine field names.
Machine machine_of(std::uint16_t value);

constexpr std::uint16_t file_is_dll = 0x2000;  // IMAGE_FILE_DLL
constexpr std::uint16_t dll_no_seh = 0x0400;    // IMAGE_DLLCHARACTERISTICS_NO_SEH

// The data directories, by index.
constexpr std::uint32_t export_directory = 0;
constexpr std::uint32_t import_directory = 1;
constexpr std::uint32_t resource_directory = 2;
constexpr std::uint32_t exception_directory = 3;
constexpr std::uint32_t security_directory = 4;
constexpr std::uint32_t relocation_directory = 5;
constexpr std::uint32_t tls_directory = 9;
constexpr std::uint32_t load_config_directory = 10;
constexpr std::uint32_t max_directories = 16;

// Resource types.
constexpr std::uint16_t type_icon = 3;
constexpr std::uint16_t type_group_icon = 14;
constexpr std::uint16_t type_version = 16;
constexpr std::uint16_t type_manifest = 24;

constexpr std::size_t directory_entry_size = 8;
constexpr std::size_t section_header_size = 40;

struct DataDirectory {
    std::uint32_t rva = 0;
    std::uint32_t size = 0;
};

// The headers' fields. A field the bytes or the optional header's declared
// size do not hold is 0.
struct Headers {
    std::uint32_t file_header_at = 0;  // file offset, behind the PE signature
    std::uint16_t machine = 0;
    std::uint16_t section_count = 0;
    std::uint16_t characteristics = 0;
    std::uint32_t optional_at = 0;  // file offset of the optional header
    std::uint16_t optional_size = 0;
    std::uint16_t magic = 0;  // 0x10B PE32, 0x20B PE32+
    bool pe32_plus = false;
    std::uint64_t image_base = 0;
    std::uint32_t entry_point = 0;
    std::uint32_t section_alignment = 0;
    std::uint32_t file_alignment = 0;
    std::uint32_t size_of_image = 0;
    std::uint32_t size_of_headers = 0;
    std::uint16_t subsystem = 0;  // 2 windowed, 3 console
    std::uint16_t dll_characteristics = 0;
    // File offset of the first data directory entry; 0 when the magic is
    // neither PE32's nor PE32+'s, or the optional header or the bytes end
    // before the count of entries.
    std::uint32_t directories_at = 0;
    // The entries that the count field names, the optional header holds
    // and the bytes hold, at most max_directories.
    std::uint32_t directory_count = 0;
    DataDirectory directories[max_directories];
    std::uint32_t section_table_at = 0;  // file offset, behind the optional header
};

enum class HeaderStatus {
    ok,
    not_pe,   // no DOS header leading to a PE signature and a file header
    damaged,  // headers that the bytes do not hold whole, or that contradict themselves
};

// Reads the headers of a PE file, or of its image as mapped in memory
// (whose headers are the file's). The fields are read as far as the bytes
// hold them, whatever the status. damaged: an optional header that the
// bytes do not hold whole, of another magic than PE32 or PE32+, or too
// short for it; alignments that are no powers of two, a file alignment
// above 64 KiB or above the section alignment; headers larger than the
// image; a section table outside the headers or the bytes.
HeaderStatus read_headers(std::span<const std::uint8_t> bytes, Headers& headers);

// The directory entry index, zero when the headers have none.
DataDirectory directory(const Headers& headers, std::uint32_t index);

struct Section {
    std::uint32_t virtual_size = 0;
    std::uint32_t virtual_address = 0;
    std::uint32_t raw_size = 0;
    std::uint32_t raw_offset = 0;
    std::uint32_t characteristics = 0;
};

// Section i of the table of headers that read_headers found ok in bytes.
Section section_at(std::span<const std::uint8_t> bytes, const Headers& headers, std::uint16_t i);

// How many bytes of the image a section takes from its RVA on: its virtual
// size, or its raw size when the virtual size is 0.
std::uint32_t section_extent(const Section& s);

// How many bytes of a section's raw data the image maps: its raw size, or
// less when its virtual size is smaller. What lies past it in the file is
// no part of the image.
std::uint32_t mapped_raw_size(const Section& s);

}  // namespace pe
