#include "base_layout.hpp"

#include "../../executables/pe_image.hpp"
#include "../../executables/program_kind.hpp"

namespace {

// A 64-bit little-endian ELF file for x86-64 or arm64 (aarch64): the engine
// runs with GC64 frames on both (on arm64 it knows no other mode).
bool is_elf_gc64(const executable::ProgramKind& kind)
{
    return kind.elf_class == executable::elf_class_64 && kind.elf_data == executable::elf_little_endian &&
           (kind.machine == executable::elf_machine_x86_64 ||
            kind.machine == executable::elf_machine_aarch64);
}

}  // namespace

BaseLayout base_layout(const executable::ProgramKind& kind)
{
    switch (kind.format) {
    case executable::ProgramFormat::pe:
        switch (pe::machine_of(kind.machine)) {
        case pe::Machine::i386:
            return BaseLayout::layout_32bit;
        case pe::Machine::x86_64:
            return BaseLayout::layout_gc64;
        case pe::Machine::other:
            return BaseLayout::unknown;
        }
        break;
    case executable::ProgramFormat::elf:
        return is_elf_gc64(kind) ? BaseLayout::layout_gc64 : BaseLayout::unknown;
    case executable::ProgramFormat::other:
        break;
    }
    return BaseLayout::unknown;
}

BaseLayout base_layout(std::span<const std::uint8_t> head)
{
    return base_layout(executable::read_program_kind(head));
}
