// Reading, inflating and loading one embedded chunk, and the Lua function
// loadembed through which the module searcher reaches it.
#pragma once

#include "../payload/heap_buffer.hpp"

#include <cstdint>
#include <span>

struct lua_State;

// Where a module's chunk lies, as one Lua number: the 64 bits of the double
// hold chunk_size in the high word and chunk_offset in the low word.
struct ChunkLocation {
    std::uint32_t chunk_offset;
    std::uint32_t chunk_size;
};
double chunk_location_number(ChunkLocation location);
ChunkLocation split_chunk_location(double number);

// Inflates one zlib stream into a buffer that starts at the input's size
// and grows by half plus one byte whenever inflate fills it. Null on any
// failure, with nothing left allocated. capacity, when given, receives the
// buffer's final size.
HeapBuffer inflate_chunk(std::span<const std::uint8_t> input, std::size_t* output_size,
                         std::size_t* capacity = nullptr);

// The next capacity of the inflate buffer, or 0 when it would overflow.
std::uint32_t grown_inflate_capacity(std::uint32_t capacity);

// Reads, inflates and loads one chunk of the running executable. Status 0
// leaves the loaded function on the stack; any other leaves a message.
int read_embedded_chunk(lua_State* L, const char* name, std::uint32_t chunk_offset,
                        std::uint32_t chunk_size);

// loadembed(name, location): the loaded function, or an error raised with
// read_embedded_chunk's message.
int loadembed(lua_State* L);
