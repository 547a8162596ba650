// Reading one data file of the running executable, block by block: what
// zemblor.data's file objects and extract share. The buffers are userdata
// held in the environment of a userdata of the caller's, so that an error
// the Lua state raises leaves nothing behind.
// Part of the runtime stubs: no C++ library.
#pragma once

#include "../payload/data_index.hpp"

#include <cstdint>
#include <cstdio>

struct lua_State;

struct DataReader {
    std::FILE* file;       // the executable, open; null once closed
    std::uint8_t* table;   // block_count entries
    std::uint8_t* stored;  // one stored block
    payload::DataRecord record;  // its name left empty
    payload::DataHead head;
    std::uint32_t limit;
};

// Reads size bytes at offset of f into out.
bool read_at(std::FILE* f, std::uint32_t offset, std::uint8_t* out, std::size_t size);

// New userdata of size bytes, held by the environment of the userdata at
// owner_at under number n.
void* held_by(lua_State* L, int owner_at, int n, std::size_t size);

// Opens reader, part of the userdata at owner_at, on the record: its
// buffers made (held under numbers 1 and 2), its block table read. The
// Lua state is used before the file is opened. False (with the file
// closed) when it cannot.
bool open_reader(lua_State* L, int owner_at, const payload::DataHead& head, std::uint32_t limit,
                 const payload::DataRecord& record, DataReader& reader);

void close_reader(DataReader& reader);

// A new reader, closed, pushed: a userdata whose file the collector
// closes, with an environment to hold its buffers.
DataReader* push_reader(lua_State* L);

// Reads block i of the file into out (head.block_size bytes); length
// receives its length. False when it cannot be read or inflated.
bool load_block(DataReader& reader, std::uint32_t i, std::uint8_t* out, std::uint32_t& length);
