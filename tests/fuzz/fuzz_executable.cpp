// A generated executable read end to end: trailer, directory, every chunk
// that lies inside the file inflated.
#include "payload/payload.hpp"
#include "runtime/chunk_loading.hpp"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    payload::PayloadTrailer trailer;
    std::vector<payload::ModuleRecord> records;
    if (payload::read_payload({data, size}, trailer, records) != payload::PayloadStatus::ok)
        return 0;
    for (const auto& r : records) {
        if (std::uint64_t(r.chunk_offset) + r.chunk_size > size)
            continue;
        std::size_t length = 0;
        inflate_chunk({data + r.chunk_offset, r.chunk_size}, &length);
    }
    return 0;
}
