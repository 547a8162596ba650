/*
 * Encodes and decodes a file index: a fixed head, a list of file records sorted by name, and a
 * table of block entries for each file. Decoding checks every field before use. decode_data_head
 * bounds the sizes. check_data_records walks every record once, proves the names valid and
 * strictly increasing, and notes each record's offset in starts, which find_data_record then
 * binary-searches. decode_data_block checks one block entry against its record and the limit the
 * offsets must stay within.
 */
#include "data_index.hpp"

#include "../executables/little_endian.hpp"
#include "payload.hpp"

#include <cstring>

namespace payload {

namespace {

void store_u64(std::span<std::uint8_t> bytes, std::size_t at, std::uint64_t value)
{
    // Low word first, so the eight bytes are little-endian.
    le::store_u32(bytes, at, static_cast<std::uint32_t>(value));
    le::store_u32(bytes, at + 4, static_cast<std::uint32_t>(value >> 32));
}

int compare_names(std::string_view a, std::string_view b)
{
    // Compares bytes as unsigned values, and puts a name before any longer name it begins: "a" <
    // "a/b" < "ab".
    std::size_t n = a.size() < b.size() ? a.size() : b.size();
    // memcmp is skipped at length 0, because an empty view's data may be null.
    int c = n != 0 ? std::memcmp(a.data(), b.data(), n) : 0;
    if (c != 0)
        return c;
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

bool is_bad_step(std::string_view step)
{
    return step.empty() || step == "." || step == "..";
}

}  // namespace

std::array<std::uint8_t, data_head_size> encode_data_head(const DataHead& head)
{
    std::array<std::uint8_t, data_head_size> bytes{};
    for (std::size_t i = 0; i < data_magic.size(); i++)
        bytes[i] = data_magic[i];
    le::store_u32(bytes, 8, head.file_count);
    le::store_u32(bytes, 12, head.block_size);
    le::store_u32(bytes, 16, head.records_stored_size);
    le::store_u32(bytes, 20, head.records_size);
    return bytes;
}

std::size_t data_record_size(std::string_view name)
{
    return data_record_head_size + name.size();
}

void encode_data_record(const DataRecord& record, std::span<std::uint8_t> out)
{
    // The layout is a u16 name length, the name, then size, mtime, flags, block count and block
    // table offset: 28 bytes after the name.
    le::store_u16(out, 0, static_cast<std::uint32_t>(record.name.size()));
    if (!record.name.empty())
        std::memcpy(&out[2], record.name.data(), record.name.size());
    std::size_t at = 2 + record.name.size();
    store_u64(out, at, record.size);
    // The signed time is stored as its two's-complement bits; next_data_record casts it back.
    store_u64(out, at + 8, static_cast<std::uint64_t>(record.mtime));
    le::store_u32(out, at + 16, record.flags);
    le::store_u32(out, at + 20, record.block_count);
    le::store_u32(out, at + 24, record.block_table_offset);
}

std::array<std::uint8_t, data_block_entry_size> encode_data_block(const DataBlock& block)
{
    std::array<std::uint8_t, data_block_entry_size> bytes{};
    le::store_u32(bytes, 0, block.offset);
    // The deflated flag shares this word with the size, so a stored size must leave that bit
    // clear.
    le::store_u32(bytes, 4, block.stored_size | (block.deflated ? data_block_deflated : 0));
    return bytes;
}

std::uint64_t data_block_count(std::uint64_t size, std::uint32_t block_size)
{
    // Rounds up: size 10 with blocks of 4 gives 3 blocks; size 0 gives none.
    return size / block_size + (size % block_size != 0 ? 1 : 0);
}

bool is_data_name(std::string_view name)
{
    // Names must be relative paths with "/" between steps. "a/b" passes; "/a", "a//b", "a/./b",
    // "a/.." and any name with "\" or NUL fail.
    if (name.empty() || name.size() > max_data_name_length)
        return false;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= name.size(); i++) {
        if (i < name.size() && (name[i] == '\\' || name[i] == '\0'))
            return false;
        // At i == size the last step is closed, so a trailing "/" leaves an empty step and fails.
        if (i == name.size() || name[i] == '/') {
            if (is_bad_step({name.data() + start, i - start}))
                return false;
            start = i + 1;
        }
    }
    return true;
}

DataStatus decode_data_head(std::span<const std::uint8_t> bytes, DataHead& head)
{
    if (bytes.size() < data_head_size || std::memcmp(bytes.data(), data_magic.data(), 8) != 0)
        return DataStatus::corrupted;
    head.file_count = le::load_u32(bytes, 8);
    head.block_size = le::load_u32(bytes, 12);
    head.records_stored_size = le::load_u32(bytes, 16);
    head.records_size = le::load_u32(bytes, 20);
    // Each record takes its head plus at least one name byte, so a file count the records cannot
    // hold is refused; the product is 64-bit so it cannot overflow. A nonzero block size also
    // keeps data_block_count from dividing by zero.
    if (head.block_size == 0 || head.block_size > max_data_block_size ||
        head.records_size > max_data_records_size ||
        std::uint64_t(head.file_count) * (data_record_head_size + 1) > head.records_size)
        return DataStatus::corrupted;
    return DataStatus::ok;
}

bool data_index_fits(std::uint32_t offset, const DataHead& head, std::uint32_t limit)
{
    // The sum is 64-bit, so an offset near 4 GiB cannot wrap past the limit.
    return std::uint64_t(offset) + data_head_size + head.records_stored_size <= limit;
}

DataStatus next_data_record(std::span<const std::uint8_t> records, std::size_t& position,
                            const DataHead& head, std::uint32_t limit, DataRecord& record)
{
    // position moves only once the whole record is found valid.
    std::size_t p = position;
    if (!le::inside(records, p, 2))
        return DataStatus::corrupted;
    std::size_t name_length = le::load_u16(records, p);
    if (!le::inside(records, p, data_record_head_size + name_length))
        return DataStatus::corrupted;
    record.name = {reinterpret_cast<const char*>(&records[p + 2]), name_length};
    std::size_t at = p + 2 + name_length;
    record.size = le::load_u64(records, at);
    record.mtime = static_cast<std::int64_t>(le::load_u64(records, at + 8));
    record.flags = le::load_u32(records, at + 16);
    record.block_count = le::load_u32(records, at + 20);
    record.block_table_offset = le::load_u32(records, at + 24);
    // The block table must end within limit; its entries are checked one by one in
    // decode_data_block.
    if (!is_data_name(record.name) || record.size > max_position ||
        record.block_count != data_block_count(record.size, head.block_size) ||
        std::uint64_t(record.block_table_offset) +
                std::uint64_t(record.block_count) * data_block_entry_size > limit)
        return DataStatus::corrupted;
    position = at + 28;
    return DataStatus::ok;
}

DataStatus check_data_records(std::span<const std::uint8_t> records, const DataHead& head,
                              std::uint32_t limit, std::span<std::uint32_t> starts)
{
    std::size_t position = 0;
    std::string_view previous;
    for (std::uint32_t i = 0; i < head.file_count; i++) {
        // starts may be shorter than the count; only its first entries are filled.
        if (i < starts.size())
            starts[i] = static_cast<std::uint32_t>(position);
        DataRecord record;
        if (next_data_record(records, position, head, limit, record) != DataStatus::ok)
            return DataStatus::corrupted;
        // Strictly increasing names rule out duplicates and give find_data_record its sorted
        // order.
        if (i > 0 && compare_names(previous, record.name) >= 0)
            return DataStatus::corrupted;
        previous = record.name;
    }
    // Bytes left after the last record also count as corruption.
    return position == records.size() ? DataStatus::ok : DataStatus::corrupted;
}

bool find_data_record(std::span<const std::uint8_t> records, std::span<const std::uint32_t> starts,
                      const DataHead& head, std::uint32_t limit, std::string_view name,
                      DataRecord& record)
{
    // Relies on check_data_records having proven the order. record keeps the last record probed,
    // even when no name matches.
    std::size_t low = 0;
    std::size_t high = starts.size();
    while (low < high) {
        std::size_t middle = low + (high - low) / 2;
        std::size_t position = starts[middle];
        if (next_data_record(records, position, head, limit, record) != DataStatus::ok)
            return false;
        int c = compare_names(record.name, name);
        if (c == 0)
            return true;
        if (c < 0)
            low = middle + 1;
        else
            high = middle;
    }
    return false;
}

std::uint32_t data_block_length(const DataRecord& record, const DataHead& head, std::uint32_t i)
{
    // The last block may be short: with size 10 and blocks of 4, block 2 starts at 8 and holds 2.
    // A block past the end has length 0.
    std::uint64_t start = std::uint64_t(i) * head.block_size;
    std::uint64_t left = record.size > start ? record.size - start : 0;
    return static_cast<std::uint32_t>(left < head.block_size ? left : head.block_size);
}

DataStatus decode_data_block(std::span<const std::uint8_t> table, std::uint32_t i,
                             const DataRecord& record, const DataHead& head, std::uint32_t limit,
                             DataBlock& block)
{
    std::uint64_t at = std::uint64_t(i) * data_block_entry_size;
    // i is checked against the record's block count. The entry's position is 64-bit, so i times
    // the entry size cannot wrap.
    if (i >= record.block_count || !le::inside(table, at, data_block_entry_size))
        return DataStatus::corrupted;
    block.offset = le::load_u32(table, static_cast<std::size_t>(at));
    std::uint32_t stored = le::load_u32(table, static_cast<std::size_t>(at) + 4);
    block.deflated = (stored & data_block_deflated) != 0;
    block.stored_size = stored & ~data_block_deflated;
    std::uint64_t length = data_block_length(record, head, i);
    // A raw block holds exactly its length. A deflated one must be nonzero and at most twice the
    // length plus 64: 8,256 bytes for a 4,096-byte block.
    bool size_fits = block.deflated ? block.stored_size != 0 && block.stored_size <= length * 2 + 64
                                    : block.stored_size == length;
    // The 64-bit sum lets the block's end be checked against limit without wrapping.
    if (!size_fits || std::uint64_t(block.offset) + block.stored_size > limit)
        return DataStatus::corrupted;
    return DataStatus::ok;
}

}  // namespace payload
