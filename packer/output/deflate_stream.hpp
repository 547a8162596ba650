// One deflate stream for the whole run, reset for every chunk, so that its
// state (about 260 KiB) is allocated once rather than once a chunk.
#pragma once

#include "../../payload/heap_buffer.hpp"

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <span>

struct DeflateStream {
    z_stream stream{};
    bool started = false;

    DeflateStream() = default;
    DeflateStream(const DeflateStream&) = delete;
    DeflateStream& operator=(const DeflateStream&) = delete;
    ~DeflateStream()
    {
        if (started)
            deflateEnd(&stream);
    }
};

// Deflates bytes in one call at level 9 into one zlib stream, in a buffer
// sized by zlib's bound (so incompressible bytes fit too). False when the
// stream or the buffer cannot be had.
bool deflate_whole(DeflateStream& deflater, std::span<const std::uint8_t> bytes, HeapBuffer& out,
                   std::size_t& compressed_size);
