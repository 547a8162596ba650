/*
 * Encodes and decodes the payload's fixed structures: the 24-byte trailer, the 8-byte directory
 * entry head and the word that packs a chunk size with a name length, all through little-endian
 * 32-bit loads and stores at fixed offsets. A reader decodes the trailer from the file's last 24
 * bytes, checks it with trailer_is_valid and directory_fits, then calls next_record once per
 * entry. Each call moves the shared position past one entry.
 */
#include "payload.hpp"

#include "../executables/little_endian.hpp"

#include <algorithm>
#include <cstring>

namespace payload {

void DirectoryEntry::set_chunk_size(std::uint32_t size)
{
    // Keeps bits 22-31 (the name length) and replaces bits 0-21, so a size above max_chunk_size
    // loses its high bits: 0x400001 is stored as 1.
    size_and_name_length = (size_and_name_length & ~chunk_size_mask) | (size & chunk_size_mask);
}

void DirectoryEntry::set_name_length(std::uint32_t length)
{
    // Keeps the chunk size bits; the shift pushes everything above the low 10 bits of length out
    // of the 32-bit word.
    size_and_name_length = (size_and_name_length & chunk_size_mask) | (length << name_length_shift);
}

std::uint64_t magic_value(const std::array<std::uint8_t, 8>& bytes)
{
    std::uint64_t value = 0;
    // Walks from byte 7 down, so byte 0 ends in the low 8 bits and byte 7 in the top 8, as a
    // little-endian load would give.
    for (int i = 7; i >= 0; i--)
        value = value << 8 | bytes[i];
    return value;
}

std::array<std::uint8_t, trailer_size> encode_trailer(const PayloadTrailer& trailer)
{
    std::array<std::uint8_t, trailer_size> bytes{};
    le::store_u32(bytes, 0, trailer.directory_offset);
    le::store_u32(bytes, 4, trailer.directory_size);
    le::store_u32(bytes, 8, trailer.entry_count);
    le::store_u32(bytes, 12, trailer.data_index);
    // The magic fills bytes 16-23, after the four 32-bit fields.
    std::copy(trailer.magic.begin(), trailer.magic.end(), bytes.begin() + 16);
    return bytes;
}

PayloadTrailer decode_trailer(std::span<const std::uint8_t, trailer_size> bytes)
{
    PayloadTrailer trailer;
    trailer.directory_offset = le::load_u32(bytes, 0);
    trailer.directory_size = le::load_u32(bytes, 4);
    trailer.entry_count = le::load_u32(bytes, 8);
    trailer.data_index = le::load_u32(bytes, 12);
    std::copy(bytes.begin() + 16, bytes.end(), trailer.magic.begin());
    return trailer;
}

bool trailer_is_valid(const PayloadTrailer& trailer)
{
    return trailer.magic == magic && trailer.entry_count != 0;
}

std::array<std::uint8_t, entry_head_size> encode_entry_head(const DirectoryEntry& entry)
{
    std::array<std::uint8_t, entry_head_size> bytes{};
    le::store_u32(bytes, 0, entry.chunk_offset);
    le::store_u32(bytes, 4, entry.size_and_name_length);
    return bytes;
}

bool directory_fits(const PayloadTrailer& trailer, std::uint64_t trailer_start)
{
    // Summed in 64 bits so the end cannot wrap: offset 0xFFFFFFF0 with size 0x20 gives
    // 0x100000010, not 0x10.
    std::uint64_t end = std::uint64_t(trailer.directory_offset) + trailer.directory_size;
    return trailer.directory_offset <= max_position && end <= trailer_start;
}

DirectoryStatus next_record(std::span<const std::uint8_t> directory, std::size_t& position,
                            ModuleRecord& record)
{
    std::size_t p = position;
    // Testing p against the size first keeps size - p from wrapping below zero.
    if (p > directory.size() || directory.size() - p < entry_head_size)
        return DirectoryStatus::corrupted;
    DirectoryEntry entry;
    entry.chunk_offset = le::load_u32(directory, p);
    entry.size_and_name_length = le::load_u32(directory, p + 4);
    p += entry_head_size;
    std::size_t name_length = entry.name_length();
    if (name_length == 0 || directory.size() - p < name_length)
        return DirectoryStatus::corrupted;
    const auto* name = reinterpret_cast<const char*>(&directory[p]);
    // The name must hold a NUL within its declared bytes; the name ends at the first NUL, yet
    // position below moves past all name_length bytes.
    const void* nul = std::memchr(name, 0, name_length);
    if (nul == nullptr)
        return DirectoryStatus::corrupted;
    std::size_t length = static_cast<std::size_t>(static_cast<const char*>(nul) - name);
    record = {std::string_view(name, length), entry.chunk_offset, entry.chunk_size()};
    // Position moves only on success, so a corrupted entry leaves the caller's position where it
    // was.
    position = p + name_length;
    return DirectoryStatus::ok;
}

}  // namespace payload
