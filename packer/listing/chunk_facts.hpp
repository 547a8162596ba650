// Inflating a chunk to learn what it holds, through the packer's zlib.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// What inflating one chunk tells: whether it is one whole zlib stream, the
// length of its bytes and the first of them (enough for a dump's head), and
// whether they are a shared library (executable::is_library).
struct ChunkFacts {
    bool inflated = false;
    std::uint64_t inflated_size = 0;
    std::array<std::uint8_t, 16> head{};
    std::size_t head_size = 0;
    bool library = false;
};

// Inflates a chunk as the runtime does (one zlib stream, a window of at
// most 32 KiB, bytes behind its Adler-32 left alone), without keeping its
// bytes: a chunk that inflates to 2 GiB or more fails, as in the runtime.
// With library given, the bytes of a chunk that holds a shared library go
// there (empty for any other chunk): a library is inflated once.
ChunkFacts inflate_chunk_facts(std::span<const std::uint8_t> chunk, std::vector<std::uint8_t>* library = nullptr);

// Inflates a whole chunk, as inflate_chunk_facts does; empty when it is no
// complete zlib stream (or would inflate to 2 GiB or more).
bool inflate_chunk_bytes(std::span<const std::uint8_t> chunk, std::vector<std::uint8_t>& bytes);
