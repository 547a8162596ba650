#include "base_layout.hpp"

#include "../payload/pe_image.hpp"

namespace {

constexpr std::uint16_t elf_machine_x86_64 = 62;

// A 64-bit little-endian ELF file for x86-64.
bool is_elf_x86_64(std::span<const std::uint8_t> head)
{
    if (head.size() < 20 || head[0] != 0x7F || head[1] != 'E' || head[2] != 'L' || head[3] != 'F')
        return false;
    const bool class64 = head[4] == 2;
    const bool little_endian = head[5] == 1;
    return class64 && little_endian && (head[18] | head[19] << 8) == elf_machine_x86_64;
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
    return is_elf_x86_64(head) ? BaseLayout::layout_gc64 : BaseLayout::unknown;
}
