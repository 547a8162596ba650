// The searcher of the modules embedded in the running executable: what
// require finds under a module's name, and how it loads it. The loader
// chunk (loader.lua) installs the searcher in package.loaders; the Lua
// values it takes are published here.
// Part of the runtime stubs: no C++ library.
#pragma once

#include "module_index.hpp"

#include <string_view>

struct lua_State;

// The record require uses for a module name: the entry of that name (of
// several, the later chunk for the engine before any library, as Lua files
// come before C libraries on disk; else the later library); for a name with
// a dot and no entry, the later library entered under the part before the
// dot. Null when there is none.
const payload::ModuleRecord* resolve_module(lua_State* L, const ModuleIndex& index,
                                            std::string_view name);

// loadembed(name, location): the loaded function, or an error raised with
// read_embedded_chunk's message; for a chunk that holds a C module's
// library, what push_library_opener pushes (embedded_libraries.hpp).
// loadembed(name): the loader of the runtime's own module of that name
// (data_core.hpp), or nil. Its upvalues, when it has them, are the module
// index and the payload's trailer as light userdata.
int loadembed(lua_State* L);

// Publishes the modules of the index as the global table embeddedfiles,
// which gives the chunk location number of every module's name (the later
// entry for a name listed twice), and loadembed as a global. The table
// holds no entry itself: its __index looks names up in index, which, as
// the trailer, must live as long as the Lua state is used.
void publish_modules(lua_State* L, ModuleIndex& index, const payload::PayloadTrailer& trailer);

// Runs the loader chunk, which takes both globals and installs the
// searcher; a chunk that fails is passed over without a word.
void install_searcher(lua_State* L);
