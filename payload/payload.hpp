// The payload that follows the base in a generated executable:
// chunks, the module directory and the 24-byte trailer that ends the file.
// Every integer is unsigned 32-bit little-endian; records are not aligned.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace payload {

constexpr std::size_t trailer_size = 24;
constexpr std::size_t entry_head_size = 8;

// One NUL, then the letters of "zemblor".
constexpr std::array<std::uint8_t, 8> magic = {0x00, 'z', 'e', 'm', 'b', 'l', 'o', 'r'};

// size_and_name_length: chunk_size in bits 0-21, name_length in bits 22-31.
constexpr std::uint32_t chunk_size_mask = 0x3FFFFF;
constexpr int name_length_shift = 22;
constexpr std::uint32_t max_chunk_size = chunk_size_mask;   // 4,194,303
constexpr std::uint32_t max_name_length = 1023;             // NUL included
constexpr std::uint32_t max_module_name = max_name_length - 1;

// Positions are signed 32-bit stream positions on both sides.
constexpr std::uint64_t max_position = 0x7FFFFFFF;

struct PayloadTrailer {
    std::uint32_t directory_offset = 0;
    std::uint32_t directory_size = 0;
    std::uint32_t entry_count = 0;
    std::uint32_t data_index = 0;  // offset of the data index (data_index.hpp), or 0
    std::array<std::uint8_t, 8> magic = payload::magic;
};

// The fixed head of a directory entry; the NUL-terminated name follows it.
struct DirectoryEntry {
    std::uint32_t chunk_offset = 0;
    std::uint32_t size_and_name_length = 0;

    std::uint32_t chunk_size() const { return size_and_name_length & chunk_size_mask; }
    std::uint32_t name_length() const { return size_and_name_length >> name_length_shift; }
    void set_chunk_size(std::uint32_t size);
    void set_name_length(std::uint32_t length);
};

// The magic read as one little-endian 64-bit number.
std::uint64_t magic_value(const std::array<std::uint8_t, 8>& bytes);

std::array<std::uint8_t, trailer_size> encode_trailer(const PayloadTrailer& trailer);
PayloadTrailer decode_trailer(std::span<const std::uint8_t, trailer_size> bytes);

// A trailer is usable when all 8 magic bytes match and entry_count is not 0.
bool trailer_is_valid(const PayloadTrailer& trailer);

std::array<std::uint8_t, entry_head_size> encode_entry_head(const DirectoryEntry& entry);

// One entry of a module directory as read; name points into the directory bytes.
struct ModuleRecord {
    std::string_view name;
    std::uint32_t chunk_offset;
    std::uint32_t chunk_size;
};

enum class DirectoryStatus { ok, corrupted };

// The directory must lie wholly before the trailer, which starts at
// trailer_start; one that does not cannot be read in full.
bool directory_fits(const PayloadTrailer& trailer, std::uint64_t trailer_start);

// Reads the entry at position and moves position past it. The entry head,
// the name_length step and the name's NUL must lie inside the bytes;
// otherwise the directory contradicts itself and nothing is read outside it.
DirectoryStatus next_record(std::span<const std::uint8_t> directory, std::size_t& position,
                            ModuleRecord& record);

// Walks entry_count entries from byte 0 of the directory. Every entry head,
// every name_length step and every name's NUL must lie inside the bytes;
// otherwise the directory contradicts itself and nothing is read outside it.
DirectoryStatus read_directory(std::span<const std::uint8_t> directory,
                               std::uint32_t entry_count,
                               std::vector<ModuleRecord>& records);

// A whole generated executable held in memory: its trailer and directory.
enum class PayloadStatus { ok, unreadable, invalid, corrupted };
PayloadStatus read_payload(std::span<const std::uint8_t> file, PayloadTrailer& trailer,
                           std::vector<ModuleRecord>& records);

}  // namespace payload
