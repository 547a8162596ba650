// What the packer's steps need to know of the base, read once from its
// first bytes when it is opened: the kind of program, the frame layout its
// engine loads, its PE header, the ending of the C modules it takes and
// whether it runs on the packer's own system.
#pragma once

#include "../../executables/pe_image.hpp"
#include "../../executables/program_kind.hpp"
#include "../engines/compile_engine.hpp"

#include <cstdint>
#include <span>
#include <string_view>

struct BaseFacts {
    executable::ProgramKind kind;
    BaseLayout layout = BaseLayout::unknown;
    // A Windows program: its PE header as read (certificate table included).
    bool windows = false;
    pe::ImageFacts image;
    // ".so" for an ELF base, ".dll" for a Windows one, empty for any other.
    std::string_view c_module_ending;
    // A program of the system this packer runs on.
    bool own_system = false;
};

BaseFacts read_base_facts(std::span<const std::uint8_t> head);
