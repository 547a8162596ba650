#include "base_layout.hpp"

#include "../payload/pe_image.hpp"

namespace {

constexpr std::uint16_t elf_machine_x86_64 = 62;
constexpr std::uint16_t elf_machine_aarch64 = 183;

// A 64-bit little-endian ELF file for x86-64 or arm64 (aarch64): the engine
// runs with GC64 frames on both (on arm64 it knows no other mode).
bool is_elf_gc64(std::span<const std::uint8_t> head)
{
    if (head.size() < 20 || head[0] != 0x7F || head[1] != 'E' || head[2] != 'L' || head[3] != 'F')
        return false;
    const bool class64 = head[4] == 2;
    const bool little_endian = head[5] == 1;
    const std::uint16_t machine = head[18] | head[19] << 8;
    return class64 && little_endian &&
           (machine == elf_machine_x86_64 || machine == elf_machine_aarch64);
}

}  // namespace

BaseLayout base_layout(std::span<const std::uint8_t> head)
{
    pe::ImageFacts image;
    if (pe::read_image_facts(head, image)) {
        switch (image.machine) {
        case pe::Machine::i386:
            return BaseLayout::layout_32bit;
        case pe::Machine::x86_64:
            return BaseLayout::layout_gc64;
        case pe::Machine::other:
            return BaseLayout::unknown;
        }
    }
    return is_elf_gc64(head) ? BaseLayout::layout_gc64 : BaseLayout::unknown;
}
