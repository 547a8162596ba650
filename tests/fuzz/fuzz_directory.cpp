// The trailer and module directory of a generated executable held in memory.
#include "payload/payload.hpp"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    payload::PayloadTrailer trailer;
    std::vector<payload::ModuleRecord> records;
    if (payload::read_payload({data, size}, trailer, records) == payload::PayloadStatus::ok) {
        // Every name lies inside the file.
        for (const auto& r : records) {
            auto* name = reinterpret_cast<const std::uint8_t*>(r.name.data());
            if (name < data || name + r.name.size() > data + size)
                __builtin_trap();
        }
    }
    return 0;
}
