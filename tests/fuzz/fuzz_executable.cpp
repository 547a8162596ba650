// A generated executable read end to end: the PE header and the certificate
// table a signed Windows program ends in, the trailer, the directory, every
// chunk that lies inside the file inflated.
#include "payload/payload.hpp"
#include "payload/payload_end.hpp"
#include "runtime/chunk_loading.hpp"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::span<const std::uint8_t> file(data, size);
    std::size_t end = payload::signed_payload_end(file);
    if (end > size)
        __builtin_trap();
    payload::PayloadTrailer trailer;
    std::vector<payload::ModuleRecord> records;
    if (payload::read_payload(file.first(end), trailer, records) != payload::PayloadStatus::ok)
        return 0;
    for (const auto& r : records) {
        if (std::uint64_t(r.chunk_offset) + r.chunk_size > end)
            continue;
        std::size_t length = 0;
        inflate_chunk({data + r.chunk_offset, r.chunk_size}, &length);
    }
    return 0;
}
