// The file object of a data file: a userdata that reads the file block by
// block and answers, to every method of a file luajit opened for reading
// from disk, what luajit answers, with luajit's messages. Made only once a
// program opens a data file (zemblor.data.core's open).
// Part of the runtime stubs: no C++ library.
#pragma once

#include "../payload/data_index.hpp"

struct lua_State;

// Pushes a new file object open on the record, named name (for the
// messages of a damaged block), reading in text mode when asked; or nil
// and "name: cannot be read". The number of values pushed.
int push_data_file(lua_State* L, const payload::DataHead& head, std::uint32_t limit,
                   const payload::DataRecord& record, const char* name, bool text);

// Sets into the table at core_at the calls zemblor.data's wrappers of the
// io library use on file objects: lines, file_type, close_file,
// make_default and the
// reads and writes of the default files (read_default, write_default,
// flush_default), which share the table defaults (fields input, output:
// the file object standing as the default one, if any).
void add_data_file_calls(lua_State* L, int core_at);
