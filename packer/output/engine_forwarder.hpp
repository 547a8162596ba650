// The forwarder lua51.dll inside a Windows program. A DLL that Windows' own
// loader loads binds its imports of the Lua API by name, so the program
// carries the forwarder that sits beside its base (the small lua51.dll
// whose every export jumps to the same function of the running program),
// entered under "lua51.dll": the runtime has Windows load it before the
// DLL. Programs whose DLLs the runtime maps itself need none, and get none.
#pragma once

#include "../inputs/c_module_check.hpp"
#include "pack_context.hpp"

#include <string>
#include <vector>

struct BaseFacts;

// The name the forwarder is entered under.
inline constexpr const char* forwarder_entry = "lua51.dll";

// Packs the forwarder beside the base when a packed DLL loads through
// Windows' loader (its route, as link_dll_chains found it) and imports the
// Lua API. Yields 0, or 1 once the failure
// has been reported (no forwarder beside the base, or one that is no
// forwarder for the base's machine).
int pack_engine_forwarder(PackContext& ctx, const BaseFacts& base, const std::string& base_path,
                          const std::vector<CModule>& modules);
