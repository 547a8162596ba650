// What the packer and the runtime read of a Windows program's PE header:
// its machine and subsystem, and the certificate table that signing appends to the file
// (the security directory, data directory 4: a file offset and a size).
// Every read is checked against the bytes given; a header that does not fit
// them is no PE header. Part of the runtime stubs: no C++ library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace pe {

// The packer and the runtime hand over at most this many of a file's first
// bytes; a PE header that lies further in is not looked for.
constexpr std::size_t header_read_size = 4096;

// Signing tools put up to 7 zero bytes before the certificate table, to
// align it to 8 bytes.
constexpr std::size_t max_alignment_padding = 7;

enum class Machine { other, i386, x86_64 };

// The machine a file header's machine field names.
Machine machine_of(std::uint16_t value);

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

// Where the optional header of the given magic (PE32 or PE32+) holds its
// count of data directories, the directories following it; 0 for any
// other magic.
std::uint32_t directory_count_at(std::uint16_t magic);

// Reads the PE header in a file's first bytes. False when they hold none.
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
