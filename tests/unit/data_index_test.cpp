// The data index: what the packer writes, the runtime and the listing read
// back; damaged indexes are refused without a read outside their bytes.
#include "payload/data_index.hpp"
#include "executables/little_endian.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace payload;

namespace {

// The limit handed to check_data_records, find_data_record and decode_data_block. Block tables and
// blocks that reach past it are refused: the "block table past the limit" case moves a two-block
// table to limit - 15, and the "block past the limit" case puts a 16-byte block at 500 with a
// limit of 515.
constexpr std::uint32_t limit = 100000;

// Builds a record whose block count agrees with its size for the 16-byte block size that head_of
// writes, so only what a case changes is wrong. The mtime is negative and the executable flag is
// set, so a read-back also shows that a signed time and the flags come through.
DataRecord make_record(std::string_view name, std::uint64_t size, std::uint32_t table_offset)
{
    DataRecord record;
    record.name = name;
    record.size = size;
    record.mtime = -5;
    record.flags = data_flag_executable;
    // For size 20, data_block_count gives 2 (blocks of 16 and 4 bytes, as the block test shows);
    // for size 0 it gives 0; for size 32 it gives 2 whole blocks.
    record.block_count = static_cast<std::uint32_t>(data_block_count(size, 16));
    record.block_table_offset = table_offset;
    return record;
}

// Lays the records end to end in the given order, each taking data_record_size(name) bytes. No
// index or padding sits between them, so a record's start is the sum of the sizes before it.
std::vector<std::uint8_t> encode_records(const std::vector<DataRecord>& records)
{
    std::vector<std::uint8_t> bytes;
    for (const auto& record : records) {
        std::size_t at = bytes.size();
        // The vector grows by exactly this record's size first. The span handed to the encoder,
        // from `at` to the end, is then the record's own bytes and nothing more.
        bytes.resize(at + data_record_size(record.name));
        encode_data_record(record, {bytes.data() + at, bytes.size() - at});
    }
    return bytes;
}

// Sets only what the record checks read: the file count, a block size of 16 and records_size as
// the encoded length. records_stored_size keeps DataHead's own value unless a case sets it, as the
// fits check does.
DataHead head_of(const std::vector<std::uint8_t>& bytes, std::uint32_t count)
{
    DataHead head;
    head.file_count = count;
    head.block_size = 16;
    head.records_size = static_cast<std::uint32_t>(bytes.size());
    return head;
}

// Three files: empty, one block and a part, exactly two blocks.
std::vector<DataRecord> sample_records()
{
    // Names are in sorted order ("a.txt" < "dir/b" < "dir/c") because the checks refuse names out
    // of order. The sizes 0, 20 and 32 give 0, 2 and 2 blocks. The table offsets 10, 20 and 40 are
    // apart and well below limit.
    return {make_record("a.txt", 0, 10), make_record("dir/b", 20, 20), make_record("dir/c", 32, 40)};
}

}  // namespace

TEST(DataIndex, RecordsReadBackAndAreFoundByName)
{
    auto records = sample_records();
    auto bytes = encode_records(records);
    // The same head is encoded and decoded here and later passed to the record checks, so both
    // halves of the test agree on file_count and records_size.
    DataHead head = head_of(bytes, 3);
    auto encoded_head = encode_data_head(head);
    DataHead decoded;
    ASSERT_EQ(decode_data_head(encoded_head, decoded), DataStatus::ok);
    EXPECT_EQ(decoded.file_count, 3u);
    EXPECT_EQ(decoded.block_size, 16u);
    EXPECT_EQ(decoded.records_size, bytes.size());

    // One slot per file in the head. check_data_records fills it as it walks the records, and
    // find_data_record needs it to reach a record by name.
    std::vector<std::uint32_t> starts(3);
    ASSERT_EQ(check_data_records(bytes, head, limit, starts), DataStatus::ok);
    for (const auto& expected : records) {
        DataRecord found;
        // Every encoded record must be found by its exact name and must give back every field it
        // was written with.
        ASSERT_TRUE(find_data_record(bytes, starts, head, limit, expected.name, found)) << expected.name;
        EXPECT_EQ(found.name, expected.name);
        EXPECT_EQ(found.size, expected.size);
        EXPECT_EQ(found.mtime, -5);
        EXPECT_EQ(found.flags, data_flag_executable);
        EXPECT_EQ(found.block_count, expected.block_count);
        EXPECT_EQ(found.block_table_offset, expected.block_table_offset);
    }
    DataRecord none;
    // None of these names is stored: the empty name, a prefix of "a.txt", "a.txt" with a slash
    // added, the directory "dir" alone, a name between the stored ones and one after them all. A
    // lookup matches whole names only.
    for (std::string_view missing : {"", "a", "a.txt/", "dir", "dir/d", "zzz"})
        EXPECT_FALSE(find_data_record(bytes, starts, head, limit, missing, none)) << missing;
}

TEST(DataIndex, DamagedHeadsAreRefused)
{
    auto bytes = encode_records(sample_records());
    // Each case damages one field of a freshly encoded head in place: byte 1 of the magic, the
    // version byte at 7, the file count at 8, the block size at 12 and the records size at 20.
    // Block sizes of 0 or above max_data_block_size are refused, as are records above
    // max_data_records_size. A file count of 1000 is refused as well, because the sample records
    // are far smaller than 1000 files could be.
    std::vector<std::pair<const char*, std::function<void(std::array<std::uint8_t, data_head_size>&)>>>
        cases = {
            {"magic", [](auto& h) { h[1] = 'Z'; }},
            {"version", [](auto& h) { h[7] = 2; }},
            {"block size 0", [](auto& h) { le::store_u32(h, 12, 0); }},
            {"block size too large", [](auto& h) { le::store_u32(h, 12, max_data_block_size + 1); }},
            {"records too large", [](auto& h) { le::store_u32(h, 20, max_data_records_size + 1); }},
            {"more files than the records hold", [](auto& h) { le::store_u32(h, 8, 1000); }},
        };
    for (auto& [what, damage] : cases) {
        // The head is encoded again for each case, so only one field is ever damaged at a time.
        auto head = encode_data_head(head_of(bytes, 3));
        damage(head);
        DataHead decoded;
        EXPECT_EQ(decode_data_head(head, decoded), DataStatus::corrupted) << what;
    }
    DataHead decoded;
    auto head = encode_data_head(head_of(bytes, 3));
    // A head one byte short of data_head_size is refused as a whole, whatever its fields say.
    EXPECT_EQ(decode_data_head(std::span(head).first(data_head_size - 1), decoded), DataStatus::corrupted);
    // data_index_fits(offset, head, file size) needs the head and the stored records to end within
    // the file. With the index at 1000 and 100 stored bytes, a file of 1000 + data_head_size + 100
    // bytes is just enough, and one byte less is not.
    DataHead fits = head_of(bytes, 3);
    fits.records_stored_size = 100;
    EXPECT_TRUE(data_index_fits(1000, fits, 1000 + data_head_size + 100));
    EXPECT_FALSE(data_index_fits(1000, fits, 1000 + data_head_size + 99));
    // At offset 0xFFFFFFFF the head alone already ends past a file size of 0xFFFFFFFF. The sum
    // must not wrap around to a small end that would pass.
    EXPECT_FALSE(data_index_fits(0xFFFFFFFF, fits, 0xFFFFFFFF));
}

TEST(DataIndex, DamagedRecordsAreRefused)
{
    struct Case {
        const char* what;
        std::function<void(std::vector<DataRecord>&)> change_records;
        std::function<void(std::vector<std::uint8_t>&)> change_bytes;
    };
    // Each case either changes the records before they are encoded or changes the bytes after
    // head_of has measured them. Name cases cover order, duplicates, "." and ".." steps,
    // backslashes, a leading or doubled slash, NUL and an empty name. Block cases cover counts
    // that disagree with the size and an empty file with a block. The "name running past the end"
    // case writes 0xFFFF over the first two bytes of the encoded records.
    std::vector<Case> cases = {
        {"names out of order", [](auto& r) { std::swap(r[1], r[2]); }, nullptr},
        {"a name twice", [](auto& r) { r[2].name = r[1].name; }, nullptr},
        {"a .. step", [](auto& r) { r[1].name = "dir/.."; }, nullptr},
        {"a . step", [](auto& r) { r[1].name = "dir/./b"; }, nullptr},
        {"a backslash", [](auto& r) { r[1].name = "dir\\b"; }, nullptr},
        {"a leading /", [](auto& r) { r[0].name = "/a.txt"; }, nullptr},
        {"an empty step", [](auto& r) { r[1].name = "dir//b"; }, nullptr},
        {"a NUL", [](auto& r) { r[1].name = std::string_view("dir/\0b", 6); }, nullptr},
        {"an empty name", [](auto& r) { r[0].name = ""; }, nullptr},
        {"too few blocks", [](auto& r) { r[1].block_count = 1; }, nullptr},
        {"too many blocks", [](auto& r) { r[2].block_count = 3; }, nullptr},
        {"blocks for an empty file", [](auto& r) { r[0].block_count = 1; }, nullptr},
        {"a block table past the limit", [](auto& r) { r[2].block_table_offset = limit - 15; }, nullptr},
        {"a size of 2 GiB", [](auto& r) {
             // A size of 0x80000000 with a block count that matches it and a table at offset 0, so
             // the size itself is the only thing wrong.
             r[2].size = 0x80000000;
             r[2].block_count = static_cast<std::uint32_t>(data_block_count(r[2].size, 16));
             r[2].block_table_offset = 0;
         }, nullptr},
        {"a byte missing", nullptr, [](auto& b) { b.pop_back(); }},
        {"a byte too many", nullptr, [](auto& b) { b.push_back(0); }},
        {"a name running past the end", nullptr, [](auto& b) { le::store_u16(b, 0, 0xFFFF); }},
    };
    for (const auto& c : cases) {
        auto records = sample_records();
        if (c.change_records)
            c.change_records(records);
        auto bytes = encode_records(records);
        // The head is taken before change_bytes runs. After a byte is added or removed,
        // records_size no longer equals the real length, which is what those two cases depend on.
        DataHead head = head_of(bytes, 3);
        if (c.change_bytes)
            c.change_bytes(bytes);
        std::vector<std::uint32_t> starts(3);
        // Every case must be refused as corrupted. None may pass with the one damaged field read
        // as something else.
        EXPECT_EQ(check_data_records(bytes, head, limit, starts), DataStatus::corrupted) << c.what;
    }
}

TEST(DataIndex, BlocksReadBackAndDamagedOnesAreRefused)
{
    // Size 20 with a block size of 16: block 0 holds 16 bytes and block 1, the last, holds 20 - 16
    // = 4.
    DataRecord record = make_record("dir/b", 20, 0);  // blocks of 16 and 4 bytes
    DataHead head;
    head.block_size = 16;
    std::vector<std::uint8_t> table;
    // Entries are encoded end to end. A stored block's size must equal its length (16). A deflated
    // block may take more than its length, here 9 bytes for 4, but not far more: the cases below
    // refuse 73 bytes for the same 4.
    for (DataBlock block : {DataBlock{500, 16, false}, DataBlock{516, 9, true}}) {
        auto bytes = encode_data_block(block);
        table.insert(table.end(), bytes.begin(), bytes.end());
    }
    DataBlock read;
    ASSERT_EQ(decode_data_block(table, 0, record, head, limit, read), DataStatus::ok);
    EXPECT_EQ(read.offset, 500u);
    EXPECT_EQ(read.stored_size, 16u);
    EXPECT_FALSE(read.deflated);
    ASSERT_EQ(decode_data_block(table, 1, record, head, limit, read), DataStatus::ok);
    EXPECT_EQ(read.offset, 516u);
    EXPECT_EQ(read.stored_size, 9u);
    EXPECT_TRUE(read.deflated);
    // data_block_length gives the block size for every block but the last. The last gets the rest
    // of the file size, 20 - 16 = 4.
    EXPECT_EQ(data_block_length(record, head, 0), 16u);
    EXPECT_EQ(data_block_length(record, head, 1), 4u);

    struct Case {
        const char* what;
        std::uint32_t i;
        DataBlock block;
        std::uint32_t limit;
    };
    // Every case below is refused. A stored block's size must match its length, so 15 fails for
    // block 0 and 16 fails for the 4-byte last block. A deflated block may not be empty or hugely
    // larger than its data. Offset 500 with 16 bytes ends at 516, past a limit of 515. 0xFFFFFFF8
    // + 16 passes the top of 32 bits. Index 2 is past the record's two blocks.
    for (const auto& c : std::initializer_list<Case>{
             {"a stored block of another length", 0, {500, 15, false}, limit},
             {"a stored last block of the whole block size", 1, {500, 16, false}, limit},
             {"a deflated block of 0 bytes", 1, {500, 0, true}, limit},
             {"a deflated block far larger than its bytes", 1, {500, 73, true}, limit},
             {"a block past the limit", 0, {500, 16, false}, 515},
             {"a block at the top of the offsets", 0, {0xFFFFFFF8, 16, false}, 0xFFFFFFFF},
             {"a block past the count", 2, {500, 16, false}, limit},
         }) {
        std::vector<std::uint8_t> damaged = table;
        // Only indices 0 and 1 have entries to overwrite. For index 2 the table stays as it is,
        // and only the index is out of range.
        if (c.i < 2) {
            auto bytes = encode_data_block(c.block);
            // Entry i starts at i * data_block_entry_size, so the damaged entry replaces exactly
            // the bytes of entry i.
            std::copy(bytes.begin(), bytes.end(), damaged.begin() + c.i * data_block_entry_size);
        }
        EXPECT_EQ(decode_data_block(damaged, c.i, record, head, c.limit, read), DataStatus::corrupted)
            << c.what;
    }
    // The table is cut to 12 bytes. Entry 1 must not be read beyond the end of the span it was
    // given.
    EXPECT_EQ(decode_data_block(std::span(table).first(12), 1, record, head, limit, read),
              DataStatus::corrupted)
        << "a table cut short";
}

// A name is steps joined by single slashes. No step may be empty, "." or "..". Backslash and NUL
// are refused. Steps that merely contain dots, such as "..." or "..b", are accepted, and so are
// bytes from 0x80 up. The length may be up to max_data_name_length bytes.
TEST(DataIndex, DataNames)
{
    for (std::string_view good : std::initializer_list<std::string_view>{"a", "a/b", "templates/page.html", "é/ü.txt", "a b/.c", "...", "a/..b"})
        EXPECT_TRUE(is_data_name(good)) << good;
    for (std::string_view bad : std::initializer_list<std::string_view>{"", "/a", "a/", "a//b", ".", "..", "a/./b", "a/../b", "../a",
                                 "a\\b", std::string_view("a\0b", 3)})
        EXPECT_FALSE(is_data_name(bad)) << bad;
    EXPECT_TRUE(is_data_name(std::string(max_data_name_length, 'x')));
    EXPECT_FALSE(is_data_name(std::string(max_data_name_length + 1, 'x')));
}
