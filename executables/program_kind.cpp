/*
 * Identifies a file as PE, ELF or other from its first bytes and puts the result into words. PE is
 * tried before ELF. Machine numbers are named from two small tables, with a numeric fallback.
 */
#include "program_kind.hpp"

#include "elf_library.hpp"
#include "pe_image.hpp"

#include <cstdio>

namespace executable {

namespace {

constexpr std::uint16_t subsystem_windowed = 2;
constexpr std::uint16_t subsystem_console = 3;

struct MachineName {
    std::uint16_t number;
    const char* name;
};

constexpr MachineName pe_machines[] = {
    {pe::machine_i386, "i686"}, {pe::machine_amd64, "x86-64"}, {0xAA64, "arm64"}, {0x1C4, "arm"},
};

constexpr MachineName elf_machines[] = {
    {3, "i386"},     {8, "mips"},   {20, "powerpc"}, {21, "powerpc64"}, {22, "s390"},
    {40, "arm"},     {62, "x86-64"}, {183, "aarch64"}, {243, "riscv"},
};

// Searches the table in order and returns nullptr when the number is not listed, so callers can
// print the number instead.
const char* machine_name(std::span<const MachineName> names, std::uint16_t number)
{
    for (const auto& m : names)
        if (m.number == number)
            return m.name;
    return nullptr;
}

// kind is written only when the ELF identification reads. On failure it stays as the caller left
// it.
bool read_elf_kind(std::span<const std::uint8_t> head, ProgramKind& kind)
{
    elf::Ident ident;
    if (!elf::read_ident(head, ident))
        return false;
    kind.format = ProgramFormat::elf;
    kind.elf_class = ident.elf_class;
    kind.elf_data = ident.data;
    kind.machine = ident.machine;
    return true;
}

std::string describe_pe(const ProgramKind& kind)
{
    std::string text = describe_machine(kind);
    char number[32];
    // Subsystems other than console and windowed keep their number, for example " program of
    // subsystem 10".
    if (kind.subsystem == subsystem_console) {
        text += " console program";
    } else if (kind.subsystem == subsystem_windowed) {
        text += " windowed program";
    } else {
        std::snprintf(number, sizeof number, " program of subsystem %u", unsigned(kind.subsystem));
        text += number;
    }
    return text;
}

}  // namespace

std::string describe_machine(const ProgramKind& kind)
{
    char number[32];
    if (kind.format == ProgramFormat::pe) {
        if (const char* name = machine_name(pe_machines, kind.machine))
            return std::string("Windows ") + name;
        // An unlisted PE machine is shown in hex, for example "Windows machine 0x5032". An
        // unlisted ELF machine is shown in decimal.
        std::snprintf(number, sizeof number, "Windows machine 0x%04X", unsigned(kind.machine));
        return number;
    }
    if (const char* name = machine_name(elf_machines, kind.machine))
        return std::string("ELF ") + name;
    std::snprintf(number, sizeof number, "ELF machine %u", unsigned(kind.machine));
    return number;
}

ProgramKind read_program_kind(std::span<const std::uint8_t> head)
{
    ProgramKind kind;
    pe::ImageFacts image;
    if (pe::read_image_facts(head, image)) {
        kind.format = ProgramFormat::pe;
        kind.machine = image.machine_number;
        kind.subsystem = image.subsystem;
        return kind;
    }
    // The result is ignored because a failed ELF read leaves kind at its default format, other.
    read_elf_kind(head, kind);
    return kind;
}

std::string describe_program_kind(const ProgramKind& kind)
{
    switch (kind.format) {
    case ProgramFormat::pe:
        return describe_pe(kind);
    case ProgramFormat::elf:
        return describe_machine(kind);
    case ProgramFormat::other:
        break;
    }
    return "other (no PE or ELF header)";
}

}  // namespace executable
