#include "module_index.hpp"

#include <cstdlib>

namespace {

// FNV-1a over the name's bytes.
std::uint32_t name_hash(std::string_view name)
{
    std::uint32_t h = 2166136261u;
    for (unsigned char c : name)
        h = (h ^ c) * 16777619u;
    return h;
}

std::uint32_t* slots_of(const ModuleIndex& index)
{
    return reinterpret_cast<std::uint32_t*>(index.slots.get());
}

// The slot that holds the name, or the empty slot where it would go.
std::uint32_t* slot_for(const ModuleIndex& index, std::string_view name)
{
    std::uint32_t* slots = slots_of(index);
    for (std::uint32_t i = name_hash(name);; i++) {
        std::uint32_t* slot = &slots[i & index.slot_mask];
        if (*slot == 0 || index.record(*slot - 1)->name == name)
            return slot;
    }
}

// Room for every entry the directory can hold (9 bytes at least each),
// with at least half of the slots left empty.
bool allocate_index(std::size_t directory_size, std::uint32_t entry_count, ModuleIndex& index)
{
    std::uint32_t most = static_cast<std::uint32_t>(directory_size / (payload::entry_head_size + 1));
    std::uint32_t capacity = entry_count < most ? entry_count : most;
    std::uint32_t slots = 2;
    while (slots < 2 * std::uint64_t(capacity))
        slots *= 2;
    index.records = allocate_buffer(std::size_t(capacity) * sizeof(payload::ModuleRecord));
    index.slots = HeapBuffer(static_cast<std::uint8_t*>(std::calloc(slots, sizeof(std::uint32_t))));
    index.earlier = allocate_buffer(std::size_t(capacity) * sizeof(std::uint32_t));
    index.kinds = HeapBuffer(static_cast<std::uint8_t*>(std::calloc(capacity + 1, sizeof(ChunkKind))));
    index.count = 0;
    index.slot_mask = slots - 1;
    return index.records && index.slots && index.earlier && index.kinds;
}

}  // namespace

IndexStatus index_modules(std::span<const std::uint8_t> directory, std::uint32_t entry_count,
                          ModuleIndex& index)
{
    if (!allocate_index(directory.size(), entry_count, index))
        return IndexStatus::no_memory;
    auto* records = reinterpret_cast<payload::ModuleRecord*>(index.records.get());
    std::size_t position = 0;
    for (std::uint32_t i = 0; i < entry_count; i++) {
        // Every entry takes 9 bytes or more, so the records have room for
        // every entry that next_record finds inside the directory.
        payload::ModuleRecord record;
        if (payload::next_record(directory, position, record) != payload::DirectoryStatus::ok)
            return IndexStatus::corrupted;
        records[i] = record;
        index.count = i + 1;
        // A later entry of the same name takes the slot over, and notes
        // the entry it follows.
        std::uint32_t* slot = slot_for(index, records[i].name);
        reinterpret_cast<std::uint32_t*>(index.earlier.get())[i] = *slot;
        *slot = i + 1;
    }
    return IndexStatus::ok;
}

const payload::ModuleRecord* find_module(const ModuleIndex& index, std::string_view name)
{
    if (index.count == 0)
        return nullptr;
    std::uint32_t slot = *slot_for(index, name);
    return slot != 0 ? index.record(slot - 1) : nullptr;
}
