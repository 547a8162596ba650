// Whether bytes are a shared library (a C module's file, or the inflated
// bytes of its chunk), and of which format: the one test the packer, its
// listing and the runtime all make. Part of the runtime stubs: no C++
// library.
#pragma once

#include "elf_library.hpp"
#include "pe_headers.hpp"

#include <cstdint>
#include <span>

namespace executable {

enum class LibraryFormat { none, elf, pe };

// elf: the bytes begin with the ELF magic; pe: with a DOS header that leads
// to a PE signature within their first pe::header_read_size bytes.
inline LibraryFormat library_format(std::span<const std::uint8_t> bytes)
{
    if (elf::has_elf_magic(bytes))
        return LibraryFormat::elf;
    pe::Headers headers;
    auto head = bytes.first(bytes.size() < pe::header_read_size ? bytes.size() : pe::header_read_size);
    if (pe::read_headers(head, headers) != pe::HeaderStatus::not_pe)
        return LibraryFormat::pe;
    return LibraryFormat::none;
}

inline bool is_library(std::span<const std::uint8_t> bytes)
{
    return library_format(bytes) != LibraryFormat::none;
}

}  // namespace executable
