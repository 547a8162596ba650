// What a C module file is, for the packer and its listing: an ELF shared
// library or a Windows DLL, for which machine, with which openers (its
// exported luaopen_ functions), the libraries it needs, and, for ELF, its
// soname. Its format is library_format's; the rest is read with the
// bounds-checked readers of elf_library, dll_facts and pe_library.
#pragma once

#include "dll_facts.hpp"
#include "library_format.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace executable {

enum class LibraryStatus {
    library,     // a shared library: ELF ET_DYN, or a PE file marked as a DLL
    program,     // an ELF or PE file that is no shared library
    not_binary,  // neither ELF nor PE
    damaged,     // an ELF or PE file whose tables cannot be read
};

struct LibraryFacts {
    LibraryFormat format = LibraryFormat::none;
    LibraryStatus status = LibraryStatus::not_binary;
    // ELF: e_machine, its class and data encoding; PE: the file header's machine.
    std::uint16_t machine = 0;
    std::uint8_t elf_class = 0;
    std::uint8_t elf_data = 0;
    std::vector<std::string> openers;  // the exported luaopen_ functions, in byte order
    std::string soname;                // ELF: DT_SONAME, or empty
    // ELF: DT_NEEDED, in order; PE: the DLLs it imports, those of the
    // import directory, then those it delay-loads.
    std::vector<std::string> needed;
    // PE: what decides the route it loads by (library_route), read in the
    // same walk of its imports as needed.
    pe::DllFacts dll;
};

LibraryFacts read_library_facts(std::span<const std::uint8_t> file);

// The kind in words: "ELF x86-64 shared library", "Windows i686 DLL".
std::string describe_library(const LibraryFacts& facts);

}  // namespace executable
