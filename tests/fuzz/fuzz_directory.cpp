// The trailer and module directory of a generated executable held in memory.
#include "payload/payload.hpp"
#include "runtime/module_index.hpp"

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
        // The runtime's index accepts the same directory and finds every
        // name at its last entry.
        ModuleIndex index;
        std::span<const std::uint8_t> directory(data + trailer.directory_offset, trailer.directory_size);
        if (index_modules(directory, trailer.entry_count, index) != IndexStatus::ok)
            __builtin_trap();
        for (std::size_t i = 0; i < records.size(); i++) {
            std::size_t last = records.size() - 1;
            while (records[last].name != records[i].name)
                last--;
            const payload::ModuleRecord* found = find_module(index, records[i].name);
            if (found == nullptr || found->name.data() != records[last].name.data() ||
                found->chunk_offset != records[last].chunk_offset ||
                found->chunk_size != records[last].chunk_size)
                __builtin_trap();
        }
    }
    return 0;
}
