// The data index of a program: its head, its records (as inflated) and the
// block tables they name, read as the runtime reads them. The input is the
// head, then the records; the block tables lie anywhere in the input.
#include "payload/data_index.hpp"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::span<const std::uint8_t> file(data, size);
    payload::DataHead head;
    if (payload::decode_data_head(file, head) != payload::DataStatus::ok)
        return 0;
    auto records = file.subspan(payload::data_head_size);
    auto limit = static_cast<std::uint32_t>(size);
    std::vector<std::uint32_t> starts(head.file_count);
    if (payload::check_data_records(records, head, limit, starts) != payload::DataStatus::ok)
        return 0;
    std::size_t position = 0;
    for (std::uint32_t i = 0; i < head.file_count; i++) {
        payload::DataRecord record;
        if (payload::next_data_record(records, position, head, limit, record) != payload::DataStatus::ok)
            __builtin_trap();
        // Every name lies inside the records and is found where it is.
        auto* name = reinterpret_cast<const std::uint8_t*>(record.name.data());
        if (name < records.data() || name + record.name.size() > records.data() + records.size())
            __builtin_trap();
        payload::DataRecord found;
        if (!payload::find_data_record(records, starts, head, limit, record.name, found) ||
            found.name.data() != record.name.data())
            __builtin_trap();
        // Every block a table names lies inside the file.
        auto table = file.subspan(record.block_table_offset,
                                  std::size_t(record.block_count) * payload::data_block_entry_size);
        for (std::uint32_t b = 0; b < record.block_count; b++) {
            payload::DataBlock block;
            if (payload::decode_data_block(table, b, record, head, limit, block) == payload::DataStatus::ok &&
                std::uint64_t(block.offset) + block.stored_size > size)
                __builtin_trap();
        }
    }
    return 0;
}
