// The runtime's own module zemblor.data.core: the C functions that read the
// data files of the running executable, under zemblor.data's Lua side
// (which the packer writes into programs that use it). Nothing is made at
// start-up: the searcher asks for the module's loader when a program first
// requires it; the data index is read at the first call that needs it, and
// a file block by block as it is read.
// Part of the runtime stubs: no C++ library.
#pragma once

#include "../payload/payload.hpp"

#include <string_view>

struct lua_State;

// Pushes the loader of the runtime's own module of that name, which reads
// the data the trailer locates (the trailer must outlive the Lua state);
// false, with nothing pushed, for a name that is none of them.
bool push_runtime_module(lua_State* L, std::string_view name, const payload::PayloadTrailer& trailer);
