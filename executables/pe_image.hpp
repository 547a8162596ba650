// What the packer and the runtime read of a Windows program's PE header in
// its first bytes: its machine and subsystem, and the certificate table
// that signing appends to the file (the security directory: a file offset
// and a size). Read through pe_headers. Part of the runtime stubs: no C++
// library.
#pragma once

#include "pe_headers.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace pe {

// Signing tools put up to 7 zero bytes before the certificate table, to
// align it to 8 bytes.
constexpr std::size_t max_alignment_padding = 7;

struct ImageFacts {
    Machine machine = Machine::other;
    // The file header's machine field as it stands, and the optional
    // header's subsystem (2 windowed, 3 console); 0 when the optional
    // header is too short to hold it.
    std::uint16_t machine_number = 0;
    std::uint16_t subsystem = 0;
    // File offset of the security directory's 8 bytes; 0 when the header
    // has no such entry.
    std::uint32_t security_entry = 0;
    std::uint32_t certificate_offset = 0;
    std::uint32_t certificate_size = 0;
};

// Reads the PE header in a file's first bytes, as far as they hold it.
// False when they hold none.
bool read_image_facts(std::span<const std::uint8_t> head, ImageFacts& facts);

// Where the certificate table begins, when the header names one that ends a
// file of file_size bytes and lies behind the header's own entry for it;
// file_size otherwise (no table, a size of 0, a table that points past the
// file or does not end it).
std::uint64_t end_before_certificates(const ImageFacts& facts, std::uint64_t file_size);

// How many of the bytes that end before_end are zero, at most
// max_alignment_padding of them: the padding in front of a certificate table.
std::size_t alignment_padding(std::span<const std::uint8_t> before_end);

}  // namespace pe
