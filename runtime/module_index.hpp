// The module directory indexed by name. Start-up walks the directory once
// and notes where each name lies; a name becomes a Lua string only when
// require asks for it, so a program pays little for modules it never loads.
#pragma once

#include "../payload/heap_buffer.hpp"
#include "../payload/payload.hpp"

#include <cstdint>
#include <span>
#include <string_view>

// What a record's chunk holds, learnt by inflating it: a chunk for the
// engine (a dump or source text), a C module's library, or bytes that
// cannot be read or inflated.
enum class ChunkKind : std::uint8_t { unknown, chunk, library, unreadable };

struct ModuleIndex {
    HeapBuffer records;   // payload::ModuleRecord[count], in directory order
    HeapBuffer slots;     // std::uint32_t[slot_mask + 1]: record number + 1, or 0
    HeapBuffer earlier;   // std::uint32_t[count]: the record of the same name before it, + 1, or 0
    HeapBuffer kinds;     // ChunkKind[count], unknown until asked for
    std::uint32_t count = 0;
    std::uint32_t slot_mask = 0;

    const payload::ModuleRecord* record(std::uint32_t i) const
    {
        return reinterpret_cast<const payload::ModuleRecord*>(records.get()) + i;
    }
    // The record of the same name before record i, or null.
    const payload::ModuleRecord* earlier_record(const payload::ModuleRecord* r) const
    {
        std::uint32_t e = reinterpret_cast<const std::uint32_t*>(earlier.get())[number(r)];
        return e != 0 ? record(e - 1) : nullptr;
    }
    std::uint32_t number(const payload::ModuleRecord* r) const
    {
        return static_cast<std::uint32_t>(r - record(0));
    }
    ChunkKind& kind(const payload::ModuleRecord* r) const
    {
        return reinterpret_cast<ChunkKind*>(kinds.get())[number(r)];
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
// twice (earlier_record leads to the others); null when there is none.
const payload::ModuleRecord* find_module(const ModuleIndex& index, std::string_view name);
