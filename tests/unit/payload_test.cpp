#include "executables/little_endian.hpp"
#include "payload/payload.hpp"
#include "payload/refusals.hpp"
#include "packer/output/module_directory.hpp"
#include "sample_payload.hpp"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <span>
#include <string>

using namespace payload;

TEST(Payload, SampleIsLaidOutAsExpected)
{
    auto bytes = sample_payload();
    ASSERT_EQ(bytes.size(), 186u);
    EXPECT_EQ(sample_base_size + bytes.size(), 31930u);
}

TEST(Payload, WritingTheSampleEntriesReproducesItsDirectoryAndTrailer)
{
    ModuleDirectory directory;
    ASSERT_TRUE(directory.allocate());
    PayloadTrailer trailer;
    for (auto [offset, size, name] : {std::tuple{0x7C00u, 85u, "1"}, std::tuple{0x7C55u, 57u, "2"}}) {
        DirectoryEntry entry;
        entry.set_name_length(2);
        entry.chunk_offset = offset;
        entry.set_chunk_size(size);
        ASSERT_TRUE(directory.append(entry, name));
        trailer.entry_count++;
    }
    auto written = directory.bytes();
    EXPECT_EQ(std::vector<std::uint8_t>(written.begin(), written.end()), sample_directory);

    trailer.directory_offset = 0x7C8E;
    trailer.directory_size = directory.directory_used;
    auto encoded = encode_trailer(trailer);
    EXPECT_EQ(std::vector<std::uint8_t>(encoded.begin(), encoded.end()), sample_trailer);
}

TEST(Payload, ReadingTheSampleGivesItsTwoEntries)
{
    auto trailer = decode_trailer(std::span<const std::uint8_t, trailer_size>(sample_trailer.data(), trailer_size));
    EXPECT_TRUE(trailer_is_valid(trailer));
    EXPECT_EQ(trailer.directory_offset, 0x7C8Eu);
    EXPECT_EQ(trailer.directory_size, 20u);
    EXPECT_EQ(trailer.entry_count, 2u);
    EXPECT_EQ(magic_value(trailer.magic), 0x726F6C626D657A00ull);

    std::vector<ModuleRecord> records;
    ASSERT_EQ(read_directory(sample_directory, trailer.entry_count, records), DirectoryStatus::ok);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].name, "1");
    EXPECT_EQ(records[0].chunk_offset, 0x7C00u);
    EXPECT_EQ(records[0].chunk_size, 85u);
    EXPECT_EQ(records[1].name, "2");
    EXPECT_EQ(records[1].chunk_offset, 0x7C55u);
    EXPECT_EQ(records[1].chunk_size, 57u);
}

TEST(Payload, TrailerValidity)
{
    PayloadTrailer trailer;
    EXPECT_FALSE(trailer_is_valid(trailer)) << "entry_count 0 is refused";
    trailer.entry_count = 0x80000000u;
    trailer.data_index = 7;
    EXPECT_TRUE(trailer_is_valid(trailer)) << "any nonzero count and any data_index value pass";
    trailer.magic[7] ^= 1;
    EXPECT_FALSE(trailer_is_valid(trailer));
}

TEST(Payload, BitFieldsOfSizeAndNameLength)
{
    DirectoryEntry entry;
    entry.set_name_length(max_name_length);
    entry.set_chunk_size(max_chunk_size);
    EXPECT_EQ(entry.size_and_name_length, 0xFFFFFFFFu);
    entry.set_chunk_size(0);
    EXPECT_EQ(entry.name_length(), max_name_length);
    EXPECT_EQ(entry.chunk_size(), 0u);
    entry.set_name_length(1);
    EXPECT_EQ(entry.size_and_name_length, 0x00400000u);
}

static std::vector<std::uint8_t> entry_bytes(std::uint32_t offset, std::uint32_t packed, std::string name)
{
    std::vector<std::uint8_t> bytes(8);
    le::store_u32(bytes, 0, offset);
    le::store_u32(bytes, 4, packed);
    bytes.insert(bytes.end(), name.begin(), name.end());
    return bytes;
}

TEST(Payload, SelfContradictingDirectoriesAreRefused)
{
    struct Case {
        const char* what;
        std::vector<std::uint8_t> directory;
        std::uint32_t entry_count;
    };
    auto two = sample_directory;
    const Case cases[] = {
        {"more entries than the bytes hold", two, 3},
        {"huge entry_count", two, 0xFFFFFFFFu},
        {"name_length past the end", entry_bytes(0, 5u << 22 | 1, std::string("ab\0", 3)), 1},
        {"name without its NUL", entry_bytes(0, 2u << 22 | 1, "ab"), 1},
        {"name_length 0", entry_bytes(0, 0u << 22 | 1, std::string("\0", 1)), 1},
        {"empty directory with one entry", {}, 1},
        {"entry head cut short", {0x00, 0x7C, 0x00}, 1},
    };
    for (const auto& c : cases) {
        std::vector<ModuleRecord> records;
        EXPECT_EQ(read_directory(c.directory, c.entry_count, records), DirectoryStatus::corrupted) << c.what;
    }
}

TEST(Payload, DirectoryReadingToleratesWhatTheFormatAllows)
{
    // A NUL before the end of name_length, extra bytes behind the entries,
    // an empty name: all are accepted.
    auto directory = entry_bytes(1, 4u << 22 | 2, std::string("a\0x\0", 4));
    auto empty = entry_bytes(3, 1u << 22 | 4, std::string("\0", 1));
    directory.insert(directory.end(), empty.begin(), empty.end());
    directory.push_back(0xEE);
    std::vector<ModuleRecord> records;
    ASSERT_EQ(read_directory(directory, 2, records), DirectoryStatus::ok);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].name, "a");
    EXPECT_EQ(records[1].name, "");
    EXPECT_EQ(records[1].chunk_offset, 3u);
    EXPECT_EQ(records[1].chunk_size, 4u);
}

TEST(Payload, ReadingAWholeFileInMemory)
{
    std::vector<std::uint8_t> file(sample_base_size, 0xCC);
    auto tail = sample_payload();
    file.insert(file.end(), tail.begin(), tail.end());
    PayloadTrailer trailer;
    std::vector<ModuleRecord> records;
    ASSERT_EQ(read_payload(file, trailer, records), PayloadStatus::ok);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].name, "2");

    struct Case {
        const char* what;
        std::size_t at;
        std::uint32_t value;
        PayloadStatus status;
    };
    const std::size_t t = file.size() - trailer_size;
    const Case cases[] = {
        {"entry_count 0", t + 8, 0, PayloadStatus::invalid},
        {"directory reaching into the trailer", t + 4, 21, PayloadStatus::corrupted},
        {"directory_offset past the end", t, 0x7FFFFFF0, PayloadStatus::corrupted},
        {"directory_offset of 2^31", t, 0x80000000u, PayloadStatus::corrupted},
        {"three entries in a directory of two", t + 8, 3, PayloadStatus::corrupted},
    };
    for (const auto& c : cases) {
        auto bad = file;
        le::store_u32(bad, c.at, c.value);
        EXPECT_EQ(read_payload(bad, trailer, records), c.status) << c.what;
    }
    std::vector<std::uint8_t> short_file(23, 0);
    EXPECT_EQ(read_payload(short_file, trailer, records), PayloadStatus::unreadable);
}

// The refusal of a trailer is written digit by digit (the stubs carry no
// printf): it must read as the C library prints the same numbers, at the
// edges of the hexadecimal and signed decimal fields too.
TEST(Payload, RefusalOfATrailerReadsAsPrintfWritesIt)
{
    const std::array<std::uint8_t, 8> ones = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const std::array<std::uint8_t, 8> zeros{};
    struct Case {
        std::array<std::uint8_t, 8> magic;
        std::uint32_t entry_count;
    };
    const Case cases[] = {
        {magic, 0},          {zeros, 2},           {ones, 0x7FFFFFFF},
        {ones, 0x80000000u}, {zeros, 0xFFFFFFFFu}, {{0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE}, 1000000},
    };
    for (const auto& c : cases) {
        PayloadTrailer trailer;
        trailer.magic = c.magic;
        trailer.entry_count = c.entry_count;
        char expected[refusal::invalid_trailer_capacity + 64];
        std::snprintf(expected, sizeof expected,
                      "Invalid executable ! magic is 0x%016" PRIX64 " and should be 0x%016" PRIX64
                      " or number of scripts embedded <1 (%" PRId32 ")\r\n",
                      magic_value(c.magic), magic_value(magic), static_cast<std::int32_t>(c.entry_count));
        char written[refusal::invalid_trailer_capacity];
        refusal::invalid_trailer(trailer, written);
        EXPECT_STREQ(written, expected) << c.entry_count;
    }
}
