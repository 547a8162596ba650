/*
 * Reads the base's first bytes once. The program kind comes first, and the layout, C module ending
 * and own-system answer are all derived from it; the PE header is read separately.
 */
#include "base_facts.hpp"

#include "base_layout.hpp"
#include "own_system.hpp"

namespace {

std::string_view c_module_ending(const executable::ProgramKind& kind)
{
    switch (kind.format) {
    case executable::ProgramFormat::elf:
        return ".so";
    case executable::ProgramFormat::pe:
        return ".dll";
    case executable::ProgramFormat::other:
        break;
    }
    // Any other format gets an empty ending, so no C modules are taken for it.
    return {};
}

}  // namespace

BaseFacts read_base_facts(std::span<const std::uint8_t> head)
{
    BaseFacts facts;
    facts.kind = executable::read_program_kind(head);
    facts.layout = base_layout(facts.kind);
    facts.windows = pe::read_image_facts(head, facts.image);
    facts.c_module_ending = c_module_ending(facts.kind);
    facts.own_system = is_own_system_base(facts.kind);
    return facts;
}
