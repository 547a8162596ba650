#include "chunk_loading.hpp"

#include "../payload/payload.hpp"
#include "../payload/refusals.hpp"
#include "../platform/engine_api.hpp"
#include "../platform/platform.hpp"

#include <libdeflate.h>
#include <lua.hpp>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <limits>
#include <memory>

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

struct DecompressorDeleter {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};
using Decompressor = std::unique_ptr<libdeflate_decompressor, DecompressorDeleter>;

Decompressor decompressor;

}  // namespace

libdeflate_decompressor* process_decompressor()
{
    if (!decompressor)
        decompressor.reset(libdeflate_alloc_decompressor());
    return decompressor.get();
}

std::uint32_t first_inflate_capacity(std::uint32_t compressed_size)
{
    std::uint64_t capacity = std::uint64_t(compressed_size) * 8 + 1024;
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(capacity, std::numeric_limits<std::int32_t>::max()));
}

HeapBuffer inflate_chunk(std::span<const std::uint8_t> input, std::size_t* output_size,
                         std::size_t* final_capacity)
{
    return inflate_chunk(input, static_cast<std::uint32_t>(input.size()), output_size,
                         final_capacity);
}

HeapBuffer inflate_chunk(std::span<const std::uint8_t> input, std::uint32_t first_capacity,
                         std::size_t* output_size, std::size_t* final_capacity)
{
    libdeflate_decompressor* decompressor = process_decompressor();
    if (decompressor == nullptr)
        return nullptr;

    // libdeflate decodes a whole zlib stream in one call: the header as
    // zlib's inflate checks it (check bits, deflate, a window of at most
    // 32 KiB, no preset dictionary), the deflate data and the Adler-32 that
    // ends it; bytes after the Adler-32 are left alone, as zlib leaves them.
    // When the buffer is too small it starts over into a larger one.
    // One difference remains: libdeflate decodes the symbols that the
    // format reserves (lengths 286-287, distances 30-31) and the code-length
    // counts beyond them, which zlib refuses; only a stream made to carry
    // them, with a matching Adler-32, reaches it (the disabled test
    // InflateChunk.ReservedSymbolsAsZlib).
    auto capacity = first_capacity;
    HeapBuffer output = allocate_buffer(capacity);
    if (!output)
        return nullptr;
    std::size_t length = 0;
    for (;;) {
        libdeflate_result result = libdeflate_zlib_decompress(
            decompressor, input.data(), input.size(), output.get(), capacity, &length);
        if (result == LIBDEFLATE_SUCCESS)
            break;
        if (result != LIBDEFLATE_INSUFFICIENT_SPACE)
            return nullptr;
        std::uint32_t grown = grown_inflate_capacity(capacity);
        if (grown == 0)
            return nullptr;
        output.reset();
        output = allocate_buffer(grown);
        if (!output)
            return nullptr;
        capacity = grown;
    }
    if (output_size != nullptr)
        *output_size = length;
    if (final_capacity != nullptr)
        *final_capacity = capacity;
    return output;
}

namespace {

bool read_chunk(std::FILE* f, std::uint32_t chunk_offset, std::uint32_t chunk_size,
                std::uint8_t* buffer)
{
    if (std::fseek(f, static_cast<long>(chunk_offset), SEEK_SET) != 0)
        return false;
    std::uint32_t count = 0;
    while (count < chunk_size) {
        std::size_t n = std::fread(buffer + count, 1, chunk_size - count, f);
        if (n < 1)
            break;
        count += static_cast<std::uint32_t>(n);
    }
    return count == chunk_size;
}

// The engine's name of an embedded chunk: "@" and the module's name, cut
// short to fit. (No printf family: on Windows it would bring a second
// formatter of its own into the stubs.)
struct ChunkName {
    char text[1024];

    explicit ChunkName(const char* name)
    {
        text[0] = '@';
        std::size_t n = 0;
        while (name[n] != '\0' && n + 2 < sizeof text) {
            text[n + 1] = name[n];
            n++;
        }
        text[n + 1] = '\0';
    }
};

}  // namespace

int read_chunk_bytes(lua_State* L, std::uint32_t chunk_offset, std::uint32_t chunk_size,
                     HeapBuffer& bytes, std::size_t& length)
{
    HeapBuffer compressed = allocate_buffer(chunk_size);
    if (!compressed) {
        lua_pushstring(L, payload::refusal::chunk_memory);
        return LUA_ERRMEM;
    }
    bool read = false;
    if (chunk_offset <= payload::max_position) {
        // Unbuffered: the chunk goes straight into the buffer in one read,
        // not through the stream's buffer in blocks.
        platform::File f = platform::open_own_executable();
        if (f) {
            std::setvbuf(f.get(), nullptr, _IONBF, 0);
            read = read_chunk(f.get(), chunk_offset, chunk_size, compressed.get());
        }
    }
    if (!read) {
        lua_pushstring(L, payload::refusal::unreadable_chunk);
        return -3;
    }
    length = 0;
    bytes = inflate_chunk({compressed.get(), chunk_size}, first_inflate_capacity(chunk_size), &length);
    if (!bytes) {
        lua_pushstring(L, payload::refusal::damaged_chunk);
        return -4;
    }
    return 0;
}

int load_chunk_bytes(lua_State* L, const char* name, std::span<const std::uint8_t> bytes)
{
    ChunkName chunk_name(name);
    // A dump of the other engine is refused by name; the engine's own
    // reader judges any other bytes.
    payload::DumpEngine engine = payload::dump_engine(bytes);
    if (engine != payload::DumpEngine::none && engine != payload::DumpEngine::unknown &&
        engine != engine_api::own_engine) {
        lua_pushfstring(L, payload::refusal::other_engine_chunk, chunk_name.text + 1,
                        payload::dump_engine_name(engine), payload::dump_engine_name(engine_api::own_engine));
        return LUA_ERRSYNTAX;
    }
    return luaL_loadbuffer(L, reinterpret_cast<const char*>(bytes.data()), bytes.size(), chunk_name.text);
}

int read_embedded_chunk(lua_State* L, const char* name, std::uint32_t chunk_offset,
                        std::uint32_t chunk_size)
{
    HeapBuffer inflated;
    std::size_t length = 0;
    int status = read_chunk_bytes(L, chunk_offset, chunk_size, inflated, length);
    if (status != 0)
        return status;
    return load_chunk_bytes(L, name, {inflated.get(), length});
}
