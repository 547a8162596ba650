// The data files packed with a program, and how they are found: the data
// index. Written by the packer, read by the runtime (on demand, never at
// start-up), the packer's listing and the fuzz target.
//
// The trailer's data_index field holds the file offset of the index head,
// or 0 when the program carries no data. The head is followed by one zlib
// stream: the records of the data files, sorted by name in byte order.
// Each file's bytes are cut into blocks of block_size bytes (the last one
// shorter), each deflated on its own or stored as it is, so that a file
// is read block by block and a seek costs one block; the block table of a
// file lists where each block lies.
//
//   head (24 bytes):   magic[8], file_count, block_size, records_stored_size,
//                      records_size
//   record:            name_length (16 bits), name (no NUL), size (64 bits),
//                      mtime (64 bits, seconds since 1970, signed), flags,
//                      block_count, block_table_offset
//   block table entry: offset, stored_size_and_kind (bit 31: deflated)
//
// Every integer is little-endian, 32-bit unless said otherwise. A name is
// "/"-separated, with no empty, "." or ".." step and no "\" or NUL.
// Part of the runtime stubs: no C++ library.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace payload {

// One NUL, "zdata", then the format's version, 1.
constexpr std::array<std::uint8_t, 8> data_magic = {0x00, 'z', 'd', 'a', 't', 'a', 0x00, 0x01};
constexpr std::size_t data_head_size = 24;
constexpr std::size_t data_record_head_size = 30;  // the record without its name
constexpr std::size_t data_block_entry_size = 8;
constexpr std::uint32_t data_block_size = 64 * 1024;  // what the packer writes
constexpr std::uint32_t max_data_block_size = 1024 * 1024;
constexpr std::size_t max_data_name_length = 0xFFFF;
// The records of a program inflate to at most this many bytes.
constexpr std::uint32_t max_data_records_size = 256 * 1024 * 1024;
constexpr std::uint32_t data_flag_executable = 1;
constexpr std::uint32_t data_block_deflated = 0x80000000;

struct DataHead {
    std::uint32_t file_count = 0;
    std::uint32_t block_size = data_block_size;
    std::uint32_t records_stored_size = 0;
    std::uint32_t records_size = 0;
};

struct DataRecord {
    std::string_view name;  // points into the records' bytes when read
    std::uint64_t size = 0;
    std::int64_t mtime = 0;
    std::uint32_t flags = 0;
    std::uint32_t block_count = 0;
    std::uint32_t block_table_offset = 0;
};

struct DataBlock {
    std::uint32_t offset = 0;
    std::uint32_t stored_size = 0;
    bool deflated = false;
};

enum class DataStatus { ok, corrupted };

// ---- written by the packer ----

std::array<std::uint8_t, data_head_size> encode_data_head(const DataHead& head);

// The bytes a record takes: its head and its name.
std::size_t data_record_size(std::string_view name);

// Writes the record into out, which holds data_record_size(record.name) bytes.
void encode_data_record(const DataRecord& record, std::span<std::uint8_t> out);

std::array<std::uint8_t, data_block_entry_size> encode_data_block(const DataBlock& block);

// The number of blocks a file of size bytes is cut into.
std::uint64_t data_block_count(std::uint64_t size, std::uint32_t block_size);

// Whether a name may be a data file's name (see above).
bool is_data_name(std::string_view name);

// ---- read by the runtime and the listing ----

// The head at the start of bytes (data_head_size of them). corrupted when
// the magic differs or a size is out of its range.
DataStatus decode_data_head(std::span<const std::uint8_t> bytes, DataHead& head);

// Whether the head and its records stream, at offset, lie before limit
// (the module directory's offset).
bool data_index_fits(std::uint32_t offset, const DataHead& head, std::uint32_t limit);

// Reads the record at position of the inflated records and moves position
// past it. corrupted when it does not lie wholly inside the bytes, its name
// is no data name, its block count does not match its size, or its block
// table does not lie before limit.
DataStatus next_data_record(std::span<const std::uint8_t> records, std::size_t& position,
                            const DataHead& head, std::uint32_t limit, DataRecord& record);

// Walks the head's file_count records, which must fill the bytes exactly
// and come in strictly increasing name order, and notes where each starts
// in starts (file_count of them; may be empty to check only).
DataStatus check_data_records(std::span<const std::uint8_t> records, const DataHead& head,
                              std::uint32_t limit, std::span<std::uint32_t> starts);

// The record of name, by binary search over the starts check_data_records
// noted. False when there is none.
bool find_data_record(std::span<const std::uint8_t> records, std::span<const std::uint32_t> starts,
                      const DataHead& head, std::uint32_t limit, std::string_view name,
                      DataRecord& record);

// Entry i of a block table. corrupted when the block does not lie before
// limit, or its stored size cannot hold block i of the record: a stored
// block holds exactly its bytes, a deflated one at most twice them and 64
// bytes more.
DataStatus decode_data_block(std::span<const std::uint8_t> table, std::uint32_t i,
                             const DataRecord& record, const DataHead& head, std::uint32_t limit,
                             DataBlock& block);

// The length of block i of a record once read.
std::uint32_t data_block_length(const DataRecord& record, const DataHead& head, std::uint32_t i);

}  // namespace payload
