// The module directory indexed by name. Start-up walks the directory once
// and notes where each name lies; a name becomes a Lua string only when
// require asks for it, so a program pays little for modules it never loads.
#pragma once

#include "../payload/heap_buffer.hpp"
#include "../payload/payload.hpp"

#include <cstdint>
#include <span>
#include <string_view>

struct ModuleIndex {
    HeapBuffer records;  // payload::ModuleRecord[count], in directory order
    HeapBuffer slots;    // std::uint32_t[slot_mask + 1]: record number + 1, or 0
    std::uint32_t count = 0;
    std::uint32_t slot_mask = 0;

    const payload::ModuleRecord* record(std::uint32_t i) const
    {
        return reinterpret_cast<const payload::ModuleRecord*>(records.get()) + i;
    }
};

enum class IndexStatus { ok, corrupted, no_memory };

// Walks entry_count entries of the directory, which must outlive the index
// (the records point into it). corrupted when the directory contradicts
// itself (nothing is read outside it), no_memory when the index cannot be
// allocated.
IndexStatus index_modules(std::span<const std::uint8_t> directory, std::uint32_t entry_count,
                          ModuleIndex& index);

// The module of that name, the later entry when the directory lists a name
// twice; null when there is none.
const payload::ModuleRecord* find_module(const ModuleIndex& index, std::string_view name);
