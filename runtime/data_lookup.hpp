// The data index of the running executable, read once, at the first call
// that asks for a data file, and the search of a record in it: what every
// call of zemblor.data.core that takes a name starts with.
// Part of the runtime stubs: no C++ library.
#pragma once

#include "../payload/data_index.hpp"

#include <cstdint>

struct lua_State;

enum class IndexState { unread, ready, damaged };

// Its records and their starts are userdata that the index's userdata
// holds in its environment: they live as long as the index does.
struct DataIndex {
    std::uint32_t offset;  // of the head; 0 when there is no data
    std::uint32_t limit;   // the module directory's offset: data lies before it
    IndexState state;
    payload::DataHead head;
    std::uint8_t* records;  // head.records_size bytes
    std::uint32_t* starts;  // head.file_count starts of records
};

// Pushes a new index, unread, of the data at offset (0: none) that lies
// before limit.
void push_data_index(lua_State* L, std::uint32_t offset, std::uint32_t limit);

// The index that is the first upvalue of the running C function, read when
// first needed; null, with nil and a message pushed, when the program's
// data cannot be read.
DataIndex* ready_index(lua_State* L);

// The record of the data file named by argument 1: the one of that name,
// or on Windows the one whose name differs in case only. 0 when found;
// otherwise the number of values pushed (nil and a message) for the
// caller to return.
int find_data_file(lua_State* L, DataIndex*& index, payload::DataRecord& record);
