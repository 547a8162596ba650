// Compiling a Lua script into the output: its dump written as a chunk and
// entered in the module directory.
#pragma once

#include "../output/pack_context.hpp"

#include <string>

// Opens the chosen engine's state, string.dump on top of its stack. Yields
// 0, or 1 once the failure has been reported.
int start_engine(PackContext& ctx);

// Loads, dumps and writes one script (write_chunk). Expects string.dump on
// top of ctx.engine's Lua stack and leaves it there. Yields 0, or 1 once
// the failure has been reported. path becomes the module name.
int compile_script(PackContext& ctx, std::string& path);

// The same for a script opened by path and named from name, which becomes
// the module name. With full_dump, the script's dump with its debug
// information goes there too (the packed dump is the same either way).
int compile_script(PackContext& ctx, const std::string& path, std::string& name,
                   std::string* full_dump = nullptr);
