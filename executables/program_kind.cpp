#include "program_kind.hpp"

#include "../payload/little_endian.hpp"
#include "pe_image.hpp"

#include <cstdio>

namespace payload {

namespace {

constexpr std::uint16_t subsystem_windowed = 2;
constexpr std::uint16_t subsystem_console = 3;
constexpr std::size_t elf_ident_and_machine = 20;

struct MachineName {
    std::uint16_t number;
    const char* name;
};

constexpr MachineName pe_machines[] = {
    {0x14C, "i686"}, {0x8664, "x86-64"}, {0xAA64, "arm64"}, {0x1C4, "arm"},
};

constexpr MachineName elf_machines[] = {
    {3, "i386"},     {8, "mips"},   {20, "powerpc"}, {21, "powerpc64"}, {22, "s390"},
    {40, "arm"},     {62, "x86-64"}, {183, "aarch64"}, {243, "riscv"},
};

const char* machine_name(std::span<const MachineName> names, std::uint16_t number)
{
    for (const auto& m : names)
        if (m.number == number)
            return m.name;
    return nullptr;
}

bool read_elf_kind(std::span<const std::uint8_t> head, ProgramKind& kind)
{
    if (head.size() < elf_ident_and_machine || head[0] != 0x7F || head[1] != 'E' ||
        head[2] != 'L' || head[3] != 'F')
        return false;
    kind.format = ProgramFormat::elf;
    kind.elf_class = head[4];
    kind.elf_data = head[5];
    const std::uint16_t machine = le::load_u16(head, 18);
    // Any encoding but big-endian's is read as little-endian.
    kind.machine = kind.elf_data == 2 ? static_cast<std::uint16_t>(machine << 8 | machine >> 8)
                                      : machine;
    return true;
}

std::string describe_pe(const ProgramKind& kind)
{
    std::string text = describe_machine(kind);
    char number[32];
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

}  // namespace payload
