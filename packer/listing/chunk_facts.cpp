/*
 * Inflates zlib chunks through a stream object that is ended when it leaves scope.
 * inflate_chunk_facts inflates into a 64 KiB block round by round, keeping only the length, the
 * first 16 bytes and enough starting bytes to tell a shared library, whose bytes it may also keep.
 * inflate_chunk_bytes keeps every inflated byte. Both stop past 0x7FFFFFFF bytes and count only a
 * stream that reaches its end.
 */
#include "chunk_facts.hpp"

#include "../../executables/library_format.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace {

// Longer inflated bytes fail in the runtime, whose buffer sizes are signed
// 32-bit.
constexpr std::uint64_t max_inflated_size = 0x7FFFFFFF;

struct InflateStream {
    z_stream stream{};
    bool started = false;

    // started records whether inflateInit succeeded, and only then does the destructor call
    // inflateEnd. Copies are barred, so no two objects can end the same stream.
    InflateStream() { started = inflateInit(&stream) == Z_OK; }
    InflateStream(const InflateStream&) = delete;
    InflateStream& operator=(const InflateStream&) = delete;
    ~InflateStream()
    {
        if (started)
            inflateEnd(&stream);
    }
};

}  // namespace

ChunkFacts inflate_chunk_facts(std::span<const std::uint8_t> chunk, std::vector<std::uint8_t>* library)
{
    if (library != nullptr)
        library->clear();
    ChunkFacts facts;
    InflateStream z;
    if (!z.started)
        return facts;
    z.stream.next_in = const_cast<Bytef*>(chunk.data());
    std::span<const std::uint8_t> rest = chunk;
    std::uint8_t block[65536];
    // The bytes executable::is_library reads.
    std::array<std::uint8_t, pe::header_read_size> start;
    std::size_t start_size = 0;
    int result = Z_OK;
    while (result == Z_OK) {
        // avail_in is 32-bit: a chunk is at most 4 MiB, but feed it in parts.
        if (z.stream.avail_in == 0 && !rest.empty()) {
            // Parts of at most 1 GiB keep each avail_in within uInt.
            std::size_t part = std::min<std::size_t>(rest.size(), 1u << 30);
            z.stream.next_in = const_cast<Bytef*>(rest.data());
            z.stream.avail_in = static_cast<uInt>(part);
            rest = rest.subspan(part);
        }
        z.stream.next_out = block;
        z.stream.avail_out = sizeof block;
        result = inflate(&z.stream, Z_NO_FLUSH);
        std::size_t made = sizeof block - z.stream.avail_out;
        // Only the first rounds fill head and start; once they are full, keep is 0. For example, a
        // 100 KiB output arrives in rounds of 65536 and 36864 bytes, and head is full after the
        // first.
        std::size_t keep = std::min(made, facts.head.size() - facts.head_size);
        std::copy_n(block, keep, facts.head.begin() + facts.head_size);
        facts.head_size += keep;
        keep = std::min(made, start.size() - start_size);
        std::copy_n(block, keep, start.begin() + start_size);
        start_size += keep;
        // Kept while it may be a library: until its start is known, then
        // only when it is one.
        if (library != nullptr && start_size == start.size() && !executable::is_library({start.data(), start_size})) {
            library->clear();
            library = nullptr;
        } else if (library != nullptr) {
            library->insert(library->end(), block, block + made);
        }
        facts.inflated_size += made;
        if (facts.inflated_size > max_inflated_size)
            return facts;
        // With Z_OK, no output and no input left, inflate can make no progress; result stays Z_OK,
        // so inflated stays false.
        if (result == Z_OK && made == 0 && z.stream.avail_in == 0 && rest.empty())
            break;  // the input ends before the stream does
    }
    facts.inflated = result == Z_STREAM_END;
    // A library needs the whole stream. When fewer than header_read_size bytes came out,
    // is_library sees only those bytes.
    facts.library = facts.inflated && executable::is_library({start.data(), start_size});
    if (library != nullptr && !facts.library)
        library->clear();
    return facts;
}

bool inflate_chunk_bytes(std::span<const std::uint8_t> chunk, std::vector<std::uint8_t>& bytes)
{
    bytes.clear();
    InflateStream z;
    if (!z.started || chunk.size() > 0xFFFFFFFFu)
        return false;
    z.stream.next_in = const_cast<Bytef*>(chunk.data());
    z.stream.avail_in = static_cast<uInt>(chunk.size());
    std::uint8_t block[65536];
    int result = Z_OK;
    while (result == Z_OK) {
        z.stream.next_out = block;
        z.stream.avail_out = sizeof block;
        result = inflate(&z.stream, Z_NO_FLUSH);
        std::size_t made = sizeof block - z.stream.avail_out;
        // The check comes before appending, so bytes never grows beyond max_inflated_size.
        if (bytes.size() + made > max_inflated_size)
            return false;
        bytes.insert(bytes.end(), block, block + made);
        if (result == Z_OK && made == 0 && z.stream.avail_in == 0)
            break;  // the input ends before the stream does
    }
    if (result != Z_STREAM_END)
        bytes.clear();
    return result == Z_STREAM_END;
}
