// C modules embedded in the program: chunks whose inflated bytes are a
// shared library (an ELF file, a Windows DLL) rather than a chunk for the
// engine. require finds them as the engine finds C modules on disk: the
// opener luaopen_ of the module's name in the library of that name, or, for
// a name with a dot and no module of its own, in the library named by the
// part before the dot (an all-in-one library such as luasec's ssl). Each
// library is loaded once, from memory (platform::load_library_from_memory),
// and kept until the process ends; the libraries it needs that the program
// carries (an entry under their soname or DLL name) are loaded before it.
// Part of the runtime stubs: no C++ library.
#pragma once

#include "chunk_loading.hpp"
#include "module_index.hpp"

#include <cstdint>
#include <span>
#include <string_view>

struct lua_State;

// What a record's chunk holds, inflating it the first time it is asked.
ChunkKind chunk_kind(lua_State* L, const ModuleIndex& index, const payload::ModuleRecord* record);

// The later library entered under name, or null.
const payload::ModuleRecord* library_named(lua_State* L, const ModuleIndex& index,
                                           std::string_view name);

// With the inflated bytes of the library at location: loads it (once per
// process) and pushes the opener for name as a C function. When the library
// has no such opener, pushes the searcher's message for a library entered
// under another name (the part before the dot). For one entered under name
// itself, and for a library that cannot load, pushes the engine's "error
// loading module" message and returns -1: the caller raises it once it has
// freed what it holds (an error unwinds past the stubs' destructors).
// index may be null: the library then needs nothing the program carries.
// Returns 1 (the value pushed) or -1 (the error pushed).
int push_library_opener(lua_State* L, const ModuleIndex* index, const char* name,
                        ChunkLocation location, std::span<const std::uint8_t> bytes);
