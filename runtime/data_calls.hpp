// The calls of zemblor.data.core that answer from the data index and the
// system: each a closure whose first upvalue is the index (data_lookup).
// Part of the runtime stubs: no C++ library.
#pragma once

struct lua_State;

// stat(name): size, modification time and whether it is executable; or
// nil and a message.
int data_stat(lua_State* L);

// names(): every data file's name, in order.
int data_names(lua_State* L);

// open(name[, mode]): a file object open on the data file, reading as a
// file opened in mode ("rb" when not given) reads; or nil and a message.
int data_open(lua_State* L);

// extract(name, file_name[, folder]): the path of a new file named
// file_name in folder (a new private folder when none is given) holding the
// data file's bytes, joined by the system's own separator; or nil and a
// message. Nothing under that name may exist already: the file is made
// new, never through a link.
int data_extract(lua_State* L);

// own_path(): the running executable's path; current_folder(): the
// current folder. nil when the system cannot tell.
int data_own_path(lua_State* L);
int data_current_folder(lua_State* L);
