// The engine a C module is built for, as the API functions it takes from
// the program tell: names that only Lua 5.4 exports (lua_pcallk,
// luaL_setfuncs's companions, lua_newuserdatauv, ...) or only LuaJIT, with
// the Lua 5.1 API, does (lua_pcall, lua_objlen, luaL_register, ...). A
// module of the other engine than the program's is refused at pack time:
// it would fail when required, for want of those functions. A Windows
// DLL tells it by the DLL it imports the API from: lua51.dll (or
// lua5.1.dll) for LuaJIT, lua54.dll for Lua 5.4.
#pragma once

#include "c_module_check.hpp"
#include "../options/program_engine.hpp"

#include <optional>
#include <vector>

// nullopt for a module whose imports tell neither engine (or both).
std::optional<ProgramEngine> module_engine(const CModule& module);

// Refuses the first module built for another engine than engine, naming
// it and the engine it was built for. Yields 0, or 1 once reported.
int check_module_engines(const std::vector<CModule>& modules, ProgramEngine engine);
