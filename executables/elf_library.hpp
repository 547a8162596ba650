// What the packer and the runtime read of an ELF file: of any ELF file, its
// identification and machine; of a shared library (64-bit, little-endian:
// the Linux targets), its header, the names its dynamic
// section holds (DT_NEEDED, DT_SONAME) and the functions its dynamic symbol
// table defines. Every read is checked against the bytes given; a table
// that does not fit them is damaged, and nothing outside them is read.
// Part of the runtime stubs: no C++ library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace elf {

constexpr std::uint8_t class_64 = 2;            // ELFCLASS64
constexpr std::uint8_t data_little_endian = 1;  // ELFDATA2LSB
constexpr std::uint8_t data_big_endian = 2;     // ELFDATA2MSB
constexpr std::uint16_t machine_x86_64 = 62;    // EM_X86_64
constexpr std::uint16_t machine_aarch64 = 183;  // EM_AARCH64

constexpr std::uint16_t type_shared_object = 3;  // ET_DYN
constexpr std::uint64_t tag_needed = 1;          // DT_NEEDED
constexpr std::uint64_t tag_soname = 14;         // DT_SONAME

struct Header {
    std::uint16_t type = 0;
    std::uint16_t machine = 0;
    std::uint64_t program_headers_at = 0;
    std::uint16_t program_header_size = 0;
    std::uint16_t program_header_count = 0;
    std::uint64_t section_headers_at = 0;
    std::uint16_t section_header_size = 0;
    std::uint16_t section_header_count = 0;
};

// True when bytes begin with the ELF magic. (Inline: the Windows stubs ask
// it of every library chunk and need nothing else of this reader.)
inline bool has_elf_magic(std::span<const std::uint8_t> bytes)
{
    return bytes.size() >= 4 && bytes[0] == 0x7F && bytes[1] == 'E' && bytes[2] == 'L' && bytes[3] == 'F';
}

// The identification bytes and the machine field, as any ELF file holds
// them: the class (1 32-bit, 2 64-bit), the data encoding (1 little-endian,
// 2 big-endian) and e_machine, read in that encoding (any encoding but
// big-endian's is read as little-endian).
struct Ident {
    std::uint8_t elf_class = 0;
    std::uint8_t data = 0;
    std::uint16_t machine = 0;
};

// Reads the identification of an ELF file. False when the bytes do not
// begin with the ELF magic or end before the machine field.
bool read_ident(std::span<const std::uint8_t> bytes, Ident& ident);

// Reads the header of a 64-bit little-endian ELF file. False for any other
// file, or one whose header tables cannot be of the usual entry sizes.
bool read_header(std::span<const std::uint8_t> file, Header& header);

enum class ReadStatus { ok, damaged };

// Whether the file names a program interpreter (PT_INTERP): a program, even
// when it is position-independent and so of the shared object's type.
ReadStatus has_interpreter(std::span<const std::uint8_t> file, const Header& header, bool& found);

// Called for each name; returning false stops the walk.
using NameVisitor = bool (*)(void* context, std::uint64_t tag, std::string_view name);

// Visits the DT_NEEDED and DT_SONAME names of the dynamic section, found as
// the dynamic loader finds it: through the PT_DYNAMIC program header, its
// string table's address mapped to the file by the PT_LOAD headers. A file
// without a dynamic section has no names: ok.
ReadStatus visit_dynamic_names(std::span<const std::uint8_t> file, const Header& header,
                               NameVisitor visit, void* context);

// Visits the functions the dynamic symbol table (section SHT_DYNSYM)
// defines with global or weak binding and default or protected
// visibility: what dlsym finds. The tag passed is 0.
ReadStatus visit_exported_functions(std::span<const std::uint8_t> file, const Header& header,
                                    NameVisitor visit, void* context);

// Visits the symbols of the dynamic symbol table that are undefined, with
// global or weak binding: what the library takes from the program or the
// libraries it needs. The tag passed is 0.
ReadStatus visit_undefined_symbols(std::span<const std::uint8_t> file, const Header& header,
                                   NameVisitor visit, void* context);

}  // namespace elf
