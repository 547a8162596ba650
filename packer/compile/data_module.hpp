// The Lua side of the data module zemblor.data, which the packer carries as
// source text (examples/zemblor/data.lua) and writes, compiled for the
// program's engine, into the programs that use it: those that pack data
// files, and those whose scripts require "zemblor.data" by name. Every
// other program carries none of it.
#pragma once

#include "../output/pack_context.hpp"
#include "../options/program_engine.hpp"

#include <cstdint>
#include <span>

// The module's name, which the packer writes and --follow does not look for.
inline constexpr const char* data_module_name = "zemblor.data";

// Whether a script's dump requires the data module by name.
bool requires_data_module(ProgramEngine engine, std::span<const std::uint8_t> dump);

// Compiles the module (stripped unless -g) and writes it as the module
// zemblor.data, unless the program packs a module of that name itself.
// Yields 0, or 1 once the failure has been reported.
int pack_data_module(PackContext& ctx);
