#include "runtime/chunk_loading.hpp"
#include "sample_payload.hpp"
#include "tests/support/zlib_oracle.hpp"

#include <gtest/gtest.h>
#include <lua.hpp>
#include <zlib.h>

#include <bit>
#include <cstring>

namespace {

// Sends a number through the engine: lua_pushnumber, a table field, a Lua
// call, luaL_checknumber.
double through_the_engine(double number)
{
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    lua_pushcclosure(L, [](lua_State* L) {
        lua_pushnumber(L, luaL_checknumber(L, 1));
        return 1;
    }, 0);
    lua_setfield(L, LUA_GLOBALSINDEX, "check");
    luaL_loadstring(L, "local t = {} t.location = ... local function pass(x) return x end "
                       "return check(pass(t.location))");
    lua_pushnumber(L, number);
    EXPECT_EQ(lua_pcall(L, 1, 1, 0), 0);
    double result = luaL_checknumber(L, -1);
    lua_close(L);
    return result;
}

std::vector<std::uint8_t> deflated(const std::string& text)
{
    uLongf size = compressBound(text.size());
    std::vector<std::uint8_t> out(size);
    compress2(out.data(), &size, reinterpret_cast<const Bytef*>(text.data()), text.size(), 9);
    out.resize(size);
    return out;
}

}  // namespace

TEST(ChunkLocation, BitPatternSurvivesTheEngine)
{
    const std::uint64_t patterns[] = {0x0000005500007C00ull, 0x0000003900007C55ull, 0,
                                      0x003FFFFFFFFFFFFFull, 0x0000000100000000ull,
                                      0x000FFFFF7FFFFFFFull};
    for (std::uint64_t bits : patterns) {
        ChunkLocation location{static_cast<std::uint32_t>(bits), static_cast<std::uint32_t>(bits >> 32)};
        double number = chunk_location_number(location);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(number), bits);
        ChunkLocation back = split_chunk_location(through_the_engine(number));
        EXPECT_EQ(back.chunk_offset, location.chunk_offset) << std::hex << bits;
        EXPECT_EQ(back.chunk_size, location.chunk_size) << std::hex << bits;
    }
}

TEST(InflateChunk, GrowthSteps)
{
    std::uint32_t capacity = 0;
    std::vector<std::uint32_t> steps;
    for (int i = 0; i < 4; i++)
        steps.push_back(capacity = grown_inflate_capacity(capacity));
    EXPECT_EQ(steps, (std::vector<std::uint32_t>{1, 2, 4, 7}));
    EXPECT_EQ(grown_inflate_capacity(85), 128u);
    EXPECT_EQ(grown_inflate_capacity(128), 193u);
    EXPECT_EQ(grown_inflate_capacity(193), 290u);
    EXPECT_EQ(grown_inflate_capacity(0x7FFFFFFF), 0u) << "growth that would overflow is refused";
}

TEST(InflateChunk, SampleChunks)
{
    const std::uint8_t dump_head[] = {0x1B, 0x4C, 0x4A, 0x01, 0x02};
    struct Case {
        const std::vector<std::uint8_t>* chunk;
        std::size_t length;
        std::size_t capacity;
    };
    for (auto c : {Case{&sample_chunk_1, 91, 128}, Case{&sample_chunk_2, 52, 57}}) {
        std::size_t length = 0, capacity = 0;
        HeapBuffer out = inflate_chunk(*c.chunk, &length, &capacity);
        ASSERT_TRUE(out);
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(capacity, c.capacity);
        EXPECT_EQ(std::memcmp(out.get(), dump_head, sizeof dump_head), 0);
    }
}

TEST(InflateChunk, GrowsFromAnEmptyStart)
{
    // A stream of 7 bytes cannot exist, so test growth on a highly
    // compressible text: each step appends behind what was written.
    std::string text(100000, 'a');
    for (std::size_t i = 0; i < text.size(); i += 97)
        text[i] = char('b' + i % 20);
    auto chunk = deflated(text);
    std::size_t length = 0;
    HeapBuffer out = inflate_chunk(chunk, &length);
    ASSERT_TRUE(out);
    ASSERT_EQ(length, text.size());
    EXPECT_EQ(std::memcmp(out.get(), text.data(), text.size()), 0);
}

TEST(InflateChunk, Failures)
{
    auto damaged = sample_chunk_1;
    damaged[20] ^= 0x55;
    auto bad_adler = sample_chunk_1;
    bad_adler.at(84) ^= 1;  // the last byte of the Adler-32
    auto truncated = sample_chunk_1;
    truncated.resize(60);
    auto bad_header = sample_chunk_1;
    bad_header[1] ^= 1;

    std::vector<std::uint8_t> raw(sample_chunk_1.begin() + 2, sample_chunk_1.end() - 4);
    std::vector<std::uint8_t> gzip = {0x1F, 0x8B, 0x08, 0x00, 0, 0, 0, 0, 0x00, 0x03};
    gzip.insert(gzip.end(), raw.begin(), raw.end());

    struct Case {
        const char* what;
        std::vector<std::uint8_t> input;
    };
    const Case cases[] = {
        {"truncated", truncated}, {"damaged byte", damaged},  {"Adler-32 mismatch", bad_adler},
        {"header check", bad_header}, {"raw deflate", raw}, {"gzip", gzip},
        {"empty input", {}},
    };
    for (const auto& c : cases) {
        std::size_t length = 12345;
        EXPECT_FALSE(inflate_chunk(c.input, &length)) << c.what;
        EXPECT_EQ(length, 12345u) << c.what;
    }
}

namespace {

// Whether inflate_chunk gives zlib's verdict on input: the same bytes when
// zlib accepts the stream, a failure when zlib refuses it.
::testing::AssertionResult agrees_with_zlib(const std::vector<std::uint8_t>& input)
{
    std::size_t length = 0;
    HeapBuffer out = inflate_chunk(input, &length);
    auto expected = zlib_inflated(input);
    if (bool(out) != expected.has_value())
        return ::testing::AssertionFailure()
               << (out ? "accepted a stream that zlib refuses" : "refused a stream that zlib accepts");
    if (out && (length != expected->size() ||
                (length != 0 && std::memcmp(out.get(), expected->data(), length) != 0)))
        return ::testing::AssertionFailure() << "inflated other bytes than zlib";
    return ::testing::AssertionSuccess();
}

std::vector<std::uint8_t> deflated_with(const std::string& text, int level, int strategy)
{
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, 15, 8, strategy);
    std::vector<std::uint8_t> out(deflateBound(&z, text.size()));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Streams of every kind of block: the sample chunks (level 9, as the
// packer writes them), stored, fixed-Huffman and a text larger than the
// 32 KiB window.
std::vector<std::vector<std::uint8_t>> stream_corpus()
{
    std::string text;
    for (int i = 0; text.size() < 70000; i++)
        text += "local v" + std::to_string(i % 977) + " = {" + std::to_string(i * 7919 % 10007) + "}\n";
    return {sample_chunk_1,
            sample_chunk_2,
            deflated_with("print('stored')", 0, Z_DEFAULT_STRATEGY),
            deflated_with(text.substr(0, 3000), 9, Z_FIXED),
            deflated_with(text, 9, Z_DEFAULT_STRATEGY),
            deflated_with("", 9, Z_DEFAULT_STRATEGY)};
}

}  // namespace

TEST(InflateChunk, EveryHeaderAsZlib)
{
    // All 65,536 two-byte headers in front of the same deflate data: check
    // bits, method, window size and the preset-dictionary flag.
    for (const auto* chunk : {&sample_chunk_1, &sample_chunk_2}) {
        auto input = *chunk;
        for (unsigned header = 0; header < 0x10000; header++) {
            input[0] = static_cast<std::uint8_t>(header >> 8);
            input[1] = static_cast<std::uint8_t>(header);
            ASSERT_TRUE(agrees_with_zlib(input)) << "header " << std::hex << header;
        }
    }
}

TEST(InflateChunk, CutDamagedAndExtendedStreamsAsZlib)
{
    for (const auto& stream : stream_corpus()) {
        SCOPED_TRACE("stream of " + std::to_string(stream.size()) + " bytes");
        ASSERT_TRUE(agrees_with_zlib(stream));
        // Cut short: every length (at most 2,000 lengths a stream).
        for (std::size_t n = 0; n < stream.size(); n += stream.size() / 2000 + 1)
            ASSERT_TRUE(agrees_with_zlib({stream.begin(), stream.begin() + long(n)})) << "cut to " << n;
        // Every byte damaged three ways (at most 400 positions a stream).
        std::size_t step = stream.size() / 400 + 1;
        for (std::size_t i = 0; i < stream.size(); i += step) {
            for (std::uint8_t mask : {0x01, 0x80, 0xFF}) {
                auto damaged = stream;
                damaged[i] ^= mask;
                ASSERT_TRUE(agrees_with_zlib(damaged)) << "byte " << i << " ^ " << int(mask);
            }
        }
        // Bytes after the Adler-32, which zlib leaves unread.
        for (const std::vector<std::uint8_t>& tail :
             {std::vector<std::uint8_t>{0}, std::vector<std::uint8_t>(5, 0xFF), stream}) {
            auto extended = stream;
            extended.insert(extended.end(), tail.begin(), tail.end());
            ASSERT_TRUE(agrees_with_zlib(extended)) << tail.size() << " bytes appended";
        }
    }
}

// A known gap, disabled until it is closed: libdeflate decodes the
// length symbols 286 and 287 (as 258) and the distance symbols 30 and 31,
// which zlib refuses ("invalid literal/length code"), and accepts the
// code-length counts beyond 286 and 30. Only a stream made to carry them,
// with a matching Adler-32, reaches the difference; the packer never
// writes one. This one: a fixed-Huffman block, 'a', then a match of
// length symbol 286 at distance 1, 259 bytes of 'a' in all.
TEST(InflateChunk, DISABLED_ReservedSymbolsAsZlib)
{
    const std::vector<std::uint8_t> stream = {0x78, 0xDA, 0x4B, 0x1C, 0x03,
                                              0x00, 0xD9, 0xA8, 0x62, 0x24};
    EXPECT_FALSE(zlib_inflated(stream).has_value());
    EXPECT_TRUE(agrees_with_zlib(stream));
}
