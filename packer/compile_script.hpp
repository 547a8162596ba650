// Compiling a script into the output: its dump deflated into one zlib
// stream, appended, and entered in the module directory.
#pragma once

#include "c_modules.hpp"
#include "pack_context.hpp"
#include "script_selection.hpp"

#include <span>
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

// Deflates bytes (a script's dump, a C module's library) at level 9 into
// one zlib stream, appends it and records its entry under name, with the
// report line. kind ("Script", "C module") and source_path name the input
// in a failure message. Yields 0, or 1 once the failure has been reported.
int append_chunk(PackContext& ctx, const char* kind, const std::string& source_path,
                 const std::string& name, std::span<const std::uint8_t> bytes);

// Compiles the scripts in order, each from the same state, and appends the
// C modules among them (checked by check_c_modules, in script order) in
// their places. Yields 0, or 1 once the failure has been reported.
int compile_scripts(PackContext& ctx, std::vector<Script>& scripts, std::vector<CModule>& modules);

// The saving shown in a report line, in percent.
int report_saving(int dump_length, int compressed_size);
