/*
 * Compresses a whole span into one zlib stream with a single Z_FINISH call. The shared stream is
 * set up on first use and reset after that. The output buffer is sized by deflateBound, so one
 * call can always finish.
 */
#include "deflate_stream.hpp"

bool deflate_whole(DeflateStream& deflater, std::span<const std::uint8_t> bytes, HeapBuffer& out,
                   std::size_t& compressed_size)
{
    z_stream& stream = deflater.stream;
    if (!deflater.started) {
        if (deflateInit(&stream, 9) != Z_OK)
            return false;
        deflater.started = true;
    } else if (deflateReset(&stream) != Z_OK) {
        return false;
    }
    uLong bound = deflateBound(&stream, static_cast<uLong>(bytes.size()));
    out = allocate_buffer(bound);
    if (!out)
        return false;
    stream.next_in = const_cast<Bytef*>(bytes.data());
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = out.get();
    stream.avail_out = static_cast<uInt>(bound);
    bool ok = deflate(&stream, Z_FINISH) == Z_STREAM_END;
    // The count is set even when deflate failed: it is the bound less the space left over.
    compressed_size = bound - stream.avail_out;
    return ok;
}
