// The frame layout a base needs, read from its first bytes: a PE file for
// i386 the 32-bit one; a PE file for x86-64 and an ELF file for x86-64 or
// arm64 GC64.
// Any other file (a base may be any file) has no known layout.
#pragma once

#include "../../executables/program_kind.hpp"
#include "../engines/compile_engine.hpp"

#include <cstdint>
#include <span>

BaseLayout base_layout(const executable::ProgramKind& kind);
BaseLayout base_layout(std::span<const std::uint8_t> head);
