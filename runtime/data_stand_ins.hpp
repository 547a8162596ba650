// The ordinary file calls that take a path, in a program that carries
// data: io.open and io.lines (in read modes), io.input, loadfile and dofile
// read a data file for a path that names the program's folder and the data
// file's name below it. The program starts with stand-ins, which cost
// nothing until used: the first call of any loads zemblor.data, which
// serves them and wraps the rest of io for its file objects (stand_ins.lua,
// dumped into the stubs).
// Part of the runtime stubs: no C++ library.
#pragma once

#include "../payload/payload.hpp"

struct lua_State;

// Installs the stand-ins in a program that carries data; nothing for a
// program without. The searcher must be installed.
void serve_data_to_file_calls(lua_State* L, const payload::PayloadTrailer& trailer);

// file_calls() of zemblor.data.core: the state of the stand-ins (places,
// standard, stand_ins, served), or nil in a program without data.
int data_file_calls(lua_State* L);
