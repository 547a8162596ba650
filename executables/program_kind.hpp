// What kind of program a file is, read from its first bytes: a Windows
// program (PE) and its machine and subsystem, an ELF file and its machine,
// or anything else, through the readers of pe_headers and elf_library.
#pragma once

#include "elf_library.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace executable {

enum class ProgramFormat { other, pe, elf };

struct ProgramKind {
    ProgramFormat format = ProgramFormat::other;
    // PE: the file header's machine; ELF: e_machine.
    std::uint16_t machine = 0;
    // PE only: 2 windowed, 3 console.
    std::uint16_t subsystem = 0;
    // ELF only, as its identification bytes hold them: the class (1 32-bit,
    // 2 64-bit) and the data encoding (1 little-endian, 2 big-endian).
    std::uint8_t elf_class = 0;
    std::uint8_t elf_data = 0;
};

constexpr std::uint8_t elf_class_64 = elf::class_64;
constexpr std::uint8_t elf_little_endian = elf::data_little_endian;
constexpr std::uint16_t elf_machine_x86_64 = elf::machine_x86_64;
constexpr std::uint16_t elf_machine_aarch64 = elf::machine_aarch64;

// Reads the kind from a file's first bytes (pe::header_read_size of them
// suffice).
ProgramKind read_program_kind(std::span<const std::uint8_t> head);

// The kind in words, as the packer's listing shows it: "Windows i686
// console program", "ELF x86-64", "other (no PE or ELF header)".
std::string describe_program_kind(const ProgramKind& kind);

// The format and machine alone: "Windows i686", "ELF aarch64".
std::string describe_machine(const ProgramKind& kind);

}  // namespace executable
