// The DLL that C modules for a Windows stub's engine import its API from,
// and the name of the forwarder the packer puts in a program for them:
// lua51.dll for LuaJIT, lua54.dll for Lua 5.4. A stub serves the imports
// of its own engine's DLL; a module built for the other engine is refused
// when it is packed.
// Part of the runtime stubs: no C++ library.
#pragma once

#include "../executables/pe_imports.hpp"

#include <lua.hpp>

#include <string_view>

namespace engine_api {

#if LUA_VERSION_NUM >= 504
inline constexpr const char* forwarder_dll = "lua54.dll";
#else
inline constexpr const char* forwarder_dll = "lua51.dll";
#endif

// Whether a DLL an import names is this engine's.
inline bool is_api_dll(std::string_view name)
{
#if LUA_VERSION_NUM >= 504
    return pe::is_lua54_dll(name);
#else
    return pe::is_luajit_dll(name);
#endif
}

}  // namespace engine_api
