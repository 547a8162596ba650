/*
 * Gathers, from a base program's first bytes, its kind, layout, Windows image facts, the C module
 * ending it takes, and whether it is an own-system base.
 */
#include "base_facts.hpp"

#include "base_layout.hpp"
#include "targets.hpp"

namespace {

std::string_view c_module_ending(const payload::ProgramKind& kind)
{
    switch (kind.format) {
    case payload::ProgramFormat::elf:
        return ".so";
    case payload::ProgramFormat::pe:
        return ".dll";
    case payload::ProgramFormat::other:
        break;
    }
    // Any other format gets an empty ending.
    return {};
}

}  // namespace

BaseFacts read_base_facts(std::span<const std::uint8_t> head)
{
    BaseFacts facts;
    facts.kind = payload::read_program_kind(head);
    facts.layout = base_layout(facts.kind);
    facts.windows = pe::read_image_facts(head, facts.image);
    facts.c_module_ending = c_module_ending(facts.kind);
    facts.own_system = is_own_system_base(facts.kind);
    return facts;
}
