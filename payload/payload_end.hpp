// Where the payload of a program ends: at the end of its file, or, in a
// signed Windows program, where the certificate table begins that signing
// appended, behind the up to 7 zero bytes that align it. Any other bytes
// behind the trailer stay where the trailer is looked for, and fail its
// test. Used by the runtime, the packer's listing and the fuzz targets.
// Part of the runtime stubs: no C++ library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace payload {

// Reads out.size() bytes at offset of a file into out; false when it cannot.
using ReadAt = bool (*)(void* file, std::uint64_t offset, std::span<std::uint8_t> out);

// The end of the payload of a file of file_size bytes, read through
// read_at. False when the file cannot be read.
bool find_payload_end(void* file, ReadAt read_at, std::uint64_t file_size, std::uint64_t& end);

// The same for a whole file held in memory.
std::size_t signed_payload_end(std::span<const std::uint8_t> file);

}  // namespace payload
