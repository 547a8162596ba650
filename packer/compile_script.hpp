// Compiling a script into the output: its dump deflated into one zlib
// stream, appended, and entered in the module directory.
#pragma once

#include "pack_context.hpp"
#include "script_selection.hpp"

#include <string>
#include <vector>

// Opens the chosen engine's state, string.dump on top of its stack. Yields
// 0, or 1 once the failure has been reported.
int start_engine(PackContext& ctx);

// Loads, dumps, deflates and appends one script and records its entry.
// Expects string.dump on top of ctx.engine's Lua stack and leaves it there.
// Yields 0, or 1 once the failure has been reported. path becomes the
// module name.
int compile_script(PackContext& ctx, std::string& path);

// The same for a script opened by path and named from name, which becomes
// the module name. With full_dump, the script's dump with its debug
// information goes there too (the packed dump is the same either way).
int compile_script(PackContext& ctx, const std::string& path, std::string& name,
                   std::string* full_dump = nullptr);

// Compiles the scripts in order, each from the same state. Yields 0, or 1
// once the failure has been reported.
int compile_scripts(PackContext& ctx, std::vector<Script>& scripts);

// The saving shown in a report line, in percent.
int report_saving(int dump_length, int compressed_size);
