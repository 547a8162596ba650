// The built-in module zemblor.data: its Lua side (examples/zemblor/data.lua,
// dumped into the stubs) over zemblor.data.core, the C functions that read
// the data files of the running executable. Nothing is read at start-up:
// the data index is read at the first call that needs it, and a file block
// by block as it is read.
// Part of the runtime stubs: no C++ library.
#pragma once

#include "../payload/payload.hpp"

struct lua_State;

// Publishes the global table builtinmodules, which the loader chunk takes:
// the loaders of zemblor.data and zemblor.data.core, for require to find
// after the embedded modules. The data index is the trailer's.
void publish_builtin_modules(lua_State* L, const payload::PayloadTrailer& trailer);

// In a program that carries data, has io.open and io.lines (in read
// modes), io.input, loadfile and dofile read a data file for a path that
// names the program's folder and the data file's name below it: stand-ins
// that load zemblor.data at the first call, which serves them and wraps
// the rest of io for its file objects. The searcher must be installed.
// Nothing for a program without data.
void serve_data_to_file_calls(lua_State* L, const payload::PayloadTrailer& trailer);
