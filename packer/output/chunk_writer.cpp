/*
 * Deflates one input into a zlib stream, appends it at the output's position and enters it in the
 * module directory. The entry is made only after the bytes are written, and nothing is written
 * when the stream exceeds the chunk limit.
 */
#include "chunk_writer.hpp"

#include "deflate_stream.hpp"

#include <cstdio>

int check_module_name(const std::string& name)
{
    // The name takes one byte more than its characters, so the longest name accepted is one
    // shorter than max_name_length.
    if (name.size() + 1 > payload::max_name_length) {
        std::fprintf(stderr, "Module name too long: %s\r\n", name.c_str());
        return 1;
    }
    return 0;
}

int report_saving(int dump_length, int compressed_size)
{
    // The product is taken in long long so that compressed_size times 100 cannot overflow an int.
    // For 1000 bytes deflated to 400: 400*100/1000 is 40, so the saving is 60.
    return 100 - static_cast<int>(static_cast<long long>(compressed_size) * 100 / dump_length);
}

int write_chunk(PackContext& ctx, const char* kind, const std::string& source_path,
                const std::string& name, std::span<const std::uint8_t> bytes, ChunkPlace& place)
{
    HeapBuffer compressed;
    std::size_t compressed_size = 0;
    if (!deflate_whole(ctx.deflater, bytes, compressed, compressed_size))
        return report_write_problem(ctx.options.output_path);
    if (compressed_size > payload::max_chunk_size) {
        std::fprintf(stderr, "%s %s is too large to embed\r\n", kind, source_path.c_str());
        return 1;
    }
    // The offset is the output's position just before the stream is appended.
    place.offset = static_cast<std::uint32_t>(ctx.output.position());
    place.size = static_cast<std::uint32_t>(compressed_size);
    bool written = ctx.output.write({compressed.get(), compressed_size});
    compressed.reset();
    if (!written)
        return 1;

    if (!ctx.options.quiet) {
        std::printf("%s: %d => %d (%d%%)\r\n", name.c_str(), static_cast<int>(bytes.size()),
                    static_cast<int>(compressed_size),
                    report_saving(static_cast<int>(bytes.size()), static_cast<int>(compressed_size)));
    }

    if (!ctx.directory.enter(name, place.offset, place.size))
        return report_write_problem(ctx.options.output_path);
    return 0;
}
