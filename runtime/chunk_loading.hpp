// Reading, inflating and loading one embedded chunk of the running
// executable. Part of the runtime stubs: no C++ library.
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

struct libdeflate_decompressor;

// The decompressor of the process, made at its first use and kept, so that
// its tables are set up once, not once per chunk or block. Chunks and data
// blocks are inflated one at a time, on the thread that runs the engine.
// Null when it cannot be made; the next call tries again.
libdeflate_decompressor* process_decompressor();

// Inflates one zlib stream into a buffer that starts at first_capacity
// bytes (the input's size when not given) and grows by half plus one byte
// whenever inflate fills it. Null on any failure, with nothing left
// allocated. capacity, when given, receives the buffer's final size.
HeapBuffer inflate_chunk(std::span<const std::uint8_t> input, std::size_t* output_size,
                         std::size_t* capacity = nullptr);
HeapBuffer inflate_chunk(std::span<const std::uint8_t> input, std::uint32_t first_capacity,
                         std::size_t* output_size, std::size_t* capacity = nullptr);

// The first capacity for inflating a chunk of compressed_size bytes: room
// for 8 times as much, and 1 KiB. A chunk inflates in one call, into a
// buffer that never grows, unless it inflates to more than that. The
// buffer lives only until the chunk is loaded, and pages that inflate does
// not reach are never touched.
std::uint32_t first_inflate_capacity(std::uint32_t compressed_size);

// The next capacity of the inflate buffer, or 0 when it would overflow.
std::uint32_t grown_inflate_capacity(std::uint32_t capacity);

// Reads and inflates one chunk of the running executable, which it opens
// anew for the read. Status 0 gives the inflated bytes; any other leaves a
// message on the stack (the statuses of read_embedded_chunk).
int read_chunk_bytes(lua_State* L, std::uint32_t chunk_offset, std::uint32_t chunk_size,
                     HeapBuffer& bytes, std::size_t& length);

// Loads inflated bytes as the chunk of the module name ("@" and the name,
// cut short to fit, as the engine's chunk name). The status and what it
// leaves on the stack are luaL_loadbuffer's.
int load_chunk_bytes(lua_State* L, const char* name, std::span<const std::uint8_t> bytes);

// Reads, inflates and loads one chunk of the running executable, which it
// opens anew for the read. Status 0 leaves the loaded function on the
// stack; any other leaves a message.
int read_embedded_chunk(lua_State* L, const char* name, std::uint32_t chunk_offset,
                        std::uint32_t chunk_size);
