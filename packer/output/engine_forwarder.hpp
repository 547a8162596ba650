// The forwarder inside a Windows program: lua51.dll for LuaJIT, lua54.dll
// for Lua 5.4. A DLL that Windows' own loader loads binds its imports of
// the Lua API by name, so the program carries the forwarder of its
// engine that sits beside its base (the small DLL whose every export jumps
// to the same function of the running program), entered under that name:
// the runtime has Windows load it before the DLL. Programs whose DLLs the
// runtime maps itself need none, and get none.
#pragma once

#include "../inputs/c_module_check.hpp"
#include "pack_context.hpp"
#include "../options/program_engine.hpp"

#include <string>
#include <vector>

struct BaseFacts;

// The forwarder's name for a program of engine: the file beside the base,
// and the entry it is packed under.
const char* forwarder_name(ProgramEngine engine);

// Packs the forwarder beside the base when a packed DLL loads through
// Windows' loader (its route, as link_dll_chains found it) and imports the
// Lua API, the forwarder of ctx.program_engine. Yields 0, or 1 once the
// failure has been reported (no forwarder beside the base, or one that is
// no forwarder for the base's machine).
int pack_engine_forwarder(PackContext& ctx, const BaseFacts& base, const std::string& base_path,
                          const std::vector<CModule>& modules);
