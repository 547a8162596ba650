// What an engine's own program (luajit, lua5.4) starts with: the search
// paths its package library takes when the environment names none, and the
// modules it has built in. packer/engine_defaults.cpp is compiled once for
// each engine the packer links, against that engine's luaconf.h: LuaJIT's
// built with the layout Debian builds luajit with (under /usr, C modules in
// the multiarch folder), Lua 5.4's as Debian's lua5.4 (/usr/local/share/lua/5.4,
// /usr/share/lua/5.4, /usr/lib/<multiarch>/lua/5.4, ...). On Windows "!"
// stands for the program's own folder.
#pragma once

#include <string>
#include <vector>

struct EngineDefaults {
    const char* path;   // LUA_PATH_DEFAULT
    const char* cpath;  // LUA_CPATH_DEFAULT
    // The engine's own libraries (string, bit, jit.util, utf8...), as a
    // state with the standard libraries open has them in package.loaded
    // and package.preload. Sorted; empty when no such state can be made.
    std::vector<std::string> (*builtin_modules)();
};

extern const EngineDefaults luajit_defaults;
extern const EngineDefaults lua54_defaults;  // where the packer links Lua 5.4
