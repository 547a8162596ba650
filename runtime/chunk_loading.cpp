#include "chunk_loading.hpp"

#include "../payload/payload.hpp"
#include "../platform/platform.hpp"

#include <lua.hpp>
#include <zlib.h>

#include <bit>
#include <cstdio>
#include <limits>

double chunk_location_number(ChunkLocation location)
{
    std::uint64_t bits = std::uint64_t(location.chunk_size) << 32 | location.chunk_offset;
    return std::bit_cast<double>(bits);
}

ChunkLocation split_chunk_location(double number)
{
    auto bits = std::bit_cast<std::uint64_t>(number);
    return {static_cast<std::uint32_t>(bits), static_cast<std::uint32_t>(bits >> 32)};
}

std::uint32_t grown_inflate_capacity(std::uint32_t capacity)
{
    std::uint64_t grown = std::uint64_t(capacity) * 3 / 2 + 1;
    if (grown > std::uint64_t(std::numeric_limits<std::int32_t>::max()))
        return 0;
    return static_cast<std::uint32_t>(grown);
}

namespace {

struct InflateStream {
    z_stream stream{};
    bool started = false;
    ~InflateStream()
    {
        if (started)
            inflateEnd(&stream);
    }
};

}  // namespace

HeapBuffer inflate_chunk(std::span<const std::uint8_t> input, std::size_t* output_size,
                         std::size_t* final_capacity)
{
    auto capacity = static_cast<std::uint32_t>(input.size());
    HeapBuffer output = allocate_buffer(capacity);
    if (!output)
        return nullptr;

    InflateStream z;
    z.stream.next_in = const_cast<Bytef*>(input.data());
    z.stream.avail_in = capacity;
    z.stream.next_out = output.get();
    z.stream.avail_out = capacity;
    if (inflateInit(&z.stream) != Z_OK)
        return nullptr;
    z.started = true;

    int status = inflate(&z.stream, Z_NO_FLUSH);
    while (status == Z_OK) {
        std::uint32_t grown = grown_inflate_capacity(capacity);
        if (grown == 0 || !resize_buffer(output, grown))
            return nullptr;
        z.stream.next_out = output.get() + capacity;
        z.stream.avail_out = grown - capacity;
        capacity = grown;
        status = inflate(&z.stream, Z_NO_FLUSH);
    }
    if (status != Z_STREAM_END)
        return nullptr;
    if (output_size != nullptr)
        *output_size = capacity - z.stream.avail_out;
    if (final_capacity != nullptr)
        *final_capacity = capacity;
    return output;
}

namespace {

constexpr const char* read_failure = "Unable to read into the executable file";
constexpr const char* inflate_failure = "Error during data decompression";
constexpr const char* memory_failure = "Not enough memory to read the embedded module";

bool read_chunk(std::uint32_t chunk_offset, std::uint32_t chunk_size, std::uint8_t* buffer)
{
    if (chunk_offset > payload::max_position)
        return false;
    platform::File f = platform::open_own_executable();
    if (!f)
        return false;
    if (std::fseek(f.get(), static_cast<long>(chunk_offset), SEEK_SET) != 0)
        return false;
    std::uint32_t count = 0;
    while (count < chunk_size) {
        std::size_t n = std::fread(buffer + count, 1, chunk_size - count, f.get());
        if (n < 1)
            break;
        count += static_cast<std::uint32_t>(n);
    }
    return count == chunk_size;
}

}  // namespace

int read_embedded_chunk(lua_State* L, const char* name, std::uint32_t chunk_offset,
                        std::uint32_t chunk_size)
{
    HeapBuffer compressed = allocate_buffer(chunk_size);
    if (!compressed) {
        lua_pushstring(L, memory_failure);
        return LUA_ERRMEM;
    }
    if (!read_chunk(chunk_offset, chunk_size, compressed.get())) {
        lua_pushstring(L, read_failure);
        return -3;
    }

    // "@" and at most 1022 bytes of name; a longer name is cut short.
    char chunk_name[1024];
    std::snprintf(chunk_name, sizeof chunk_name, "@%s", name);

    std::size_t length = 0;
    HeapBuffer inflated = inflate_chunk({compressed.get(), chunk_size}, &length);
    compressed.reset();
    if (!inflated) {
        lua_pushstring(L, inflate_failure);
        return -4;
    }
    return luaL_loadbuffer(L, reinterpret_cast<const char*>(inflated.get()), length, chunk_name);
}

int loadembed(lua_State* L)
{
    const char* name = luaL_checklstring(L, 1, nullptr);
    ChunkLocation location = split_chunk_location(luaL_checknumber(L, 2));
    if (read_embedded_chunk(L, name, location.chunk_offset, location.chunk_size) != 0)
        return lua_error(L);
    return 1;
}
