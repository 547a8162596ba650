#include "chunk_loading.hpp"

#include "../payload/payload.hpp"
#include "../platform/platform.hpp"

#include <lua.hpp>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

constexpr std::uint32_t adler_base = 65521;

// Adler-32 (RFC 1950) of n bytes, continuing from adler. Sixteen bytes a
// step on SSE2: the sum of the bytes (psadbw), their weighted sum (pmaddwd
// against 16..1) and the running sums, in 32-bit lanes, reduced modulo
// 65521 every 5,536 bytes as zlib does every 5,552; byte by byte elsewhere.
// zlib's adler32 spent 3.6 instructions a byte: 2.2 of the 20.5 million
// instructions of a packed program that loads 100 modules; this one 0.75
// million (callgrind, bench/run.sh).
std::uint32_t adler32_of(std::uint32_t adler, const std::uint8_t* p, std::size_t n)
{
    std::uint64_t a = adler & 0xFFFF;
    std::uint64_t b = adler >> 16;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i weights_low = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
    const __m128i weights_high = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
    while (n >= 16) {
        std::size_t block = std::min<std::size_t>(n, 5536) / 16;
        n -= block * 16;
        // b gains 16 * a for every step, a being the sum before the step.
        b += a * 16 * block;
        __m128i sums = zero;      // bytes of the steps so far
        __m128i prefixes = zero;  // sums as each step began, added up
        __m128i weighted = zero;
        for (std::size_t i = 0; i < block; i++, p += 16) {
            __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            prefixes = _mm_add_epi32(prefixes, sums);
            sums = _mm_add_epi32(sums, _mm_sad_epu8(bytes, zero));
            weighted = _mm_add_epi32(
                weighted, _mm_madd_epi16(_mm_unpacklo_epi8(bytes, zero), weights_low));
            weighted = _mm_add_epi32(
                weighted, _mm_madd_epi16(_mm_unpackhi_epi8(bytes, zero), weights_high));
        }
        alignas(16) std::uint32_t lanes[3][4];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes[0]), sums);
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes[1]), prefixes);
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes[2]), weighted);
        std::uint64_t sum = std::uint64_t(lanes[0][0]) + lanes[0][2];
        std::uint64_t prefix = std::uint64_t(lanes[1][0]) + lanes[1][2];
        std::uint64_t weight = std::uint64_t(lanes[2][0]) + lanes[2][1] + lanes[2][2] + lanes[2][3];
        b = (b + prefix * 16 + weight) % adler_base;
        a = (a + sum) % adler_base;
    }
#endif
    while (n > 0) {
        std::size_t block = std::min<std::size_t>(n, 5552);
        n -= block;
        for (std::size_t i = 0; i < block; i++) {
            a += p[i];
            b += a;
        }
        p += block;
        a %= adler_base;
        b %= adler_base;
    }
    return static_cast<std::uint32_t>(b << 16 | a);
}

// The Adler-32 that ends a zlib stream: 4 bytes, most significant first.
std::uint32_t stored_adler32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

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
    // The zlib stream's two-byte header, checked as zlib's inflate checks
    // it: the check bits, deflate, a window of at most 32 KiB and no preset
    // dictionary (which zlib answers with Z_NEED_DICT, a failure here).
    if (input.size() < 2)
        return nullptr;
    unsigned cmf = input[0];
    unsigned flg = input[1];
    if ((cmf << 8 | flg) % 31 != 0 || (cmf & 0x0F) != Z_DEFLATED || (cmf >> 4) + 8 > 15 ||
        (flg & 0x20) != 0)
        return nullptr;

    auto capacity = first_capacity;
    HeapBuffer output = allocate_buffer(capacity);
    if (!output)
        return nullptr;

    // The deflate data inflates raw, and the Adler-32 that ends the stream
    // is checked below by adler32_of: the same streams accepted and the
    // same refused as by zlib's own check (every 2-byte header, damaged and
    // cut streams compared), for a third of its instructions.
    InflateStream z;
    z.stream.next_in = const_cast<Bytef*>(input.data() + 2);
    z.stream.avail_in = static_cast<uInt>(input.size() - 2);
    z.stream.next_out = output.get();
    z.stream.avail_out = capacity;
    if (inflateInit2(&z.stream, -15) != Z_OK)
        return nullptr;
    z.started = true;

    // Z_FINISH: the whole stream in one call when the buffer holds it (see
    // first_inflate_capacity). Driven with Z_NO_FLUSH into a buffer that
    // started at the input's size, inflate ran once per growth (five times
    // for a dump that deflates to a fifth), allocated and filled a 32 KiB
    // sliding window, and decoded the last 258 bytes before every end of
    // buffer on its slow path: 2.3 million instructions in zlib's inflate
    // for a packed program loading 100 modules, 0.7 million now (callgrind,
    // bench/run.sh). When the buffer is full before the end (Z_BUF_ERROR,
    // no room left), zlib keeps a window and goes on after it grows.
    int status = inflate(&z.stream, Z_FINISH);
    while (status == Z_BUF_ERROR && z.stream.avail_out == 0) {
        std::uint32_t grown = grown_inflate_capacity(capacity);
        if (grown == 0 || !resize_buffer(output, grown))
            return nullptr;
        z.stream.next_out = output.get() + capacity;
        z.stream.avail_out = grown - capacity;
        capacity = grown;
        status = inflate(&z.stream, Z_FINISH);
    }
    if (status != Z_STREAM_END || z.stream.avail_in < 4)
        return nullptr;
    std::size_t length = capacity - z.stream.avail_out;
    if (stored_adler32(z.stream.next_in) != adler32_of(1, output.get(), length))
        return nullptr;
    if (output_size != nullptr)
        *output_size = length;
    if (final_capacity != nullptr)
        *final_capacity = capacity;
    return output;
}

namespace {

constexpr const char* read_failure = "Unable to read into the executable file";
constexpr const char* inflate_failure = "Error during data decompression";
constexpr const char* memory_failure = "Not enough memory to read the embedded module";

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

}  // namespace

int read_embedded_chunk(lua_State* L, const char* name, std::uint32_t chunk_offset,
                        std::uint32_t chunk_size)
{
    HeapBuffer compressed = allocate_buffer(chunk_size);
    if (!compressed) {
        lua_pushstring(L, memory_failure);
        return LUA_ERRMEM;
    }
    bool read = false;
    if (chunk_offset <= payload::max_position) {
        // Unbuffered: the chunk goes straight into the buffer in one read,
        // where a buffered stream read the 4 KiB blocks around it, mostly
        // two reads (strace of a program loading 100 modules).
        platform::File f = platform::open_own_executable();
        if (f) {
            std::setvbuf(f.get(), nullptr, _IONBF, 0);
            read = read_chunk(f.get(), chunk_offset, chunk_size, compressed.get());
        }
    }
    if (!read) {
        lua_pushstring(L, read_failure);
        return -3;
    }

    // "@" and at most 1022 bytes of name; a longer name is cut short.
    char chunk_name[1024];
    std::snprintf(chunk_name, sizeof chunk_name, "@%s", name);

    std::size_t length = 0;
    HeapBuffer inflated = inflate_chunk({compressed.get(), chunk_size},
                                        first_inflate_capacity(chunk_size), &length);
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
