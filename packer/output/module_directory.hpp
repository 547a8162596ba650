// The module directory as the packer builds it: entries back to back in a
// buffer that grows by half its size plus one byte, counted as they are
// appended, with the name and chunk of each kept beside them.
#pragma once

#include "../../payload/heap_buffer.hpp"
#include "../../payload/payload.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct ModuleDirectory {
    static constexpr std::uint32_t initial_capacity = 4096;

    HeapBuffer directory;
    std::uint32_t directory_used = 0;
    std::uint32_t directory_capacity = 0;

    // Every entry appended, in order.
    struct Entered {
        std::string name;
        std::uint32_t chunk_offset;
        std::uint32_t chunk_size;
    };
    std::vector<Entered> entered;

    bool allocate();

    // Appends the entry head and the name with its NUL; false when the
    // buffer cannot grow.
    bool append(const payload::DirectoryEntry& entry, std::string_view name);

    // Appends an entry for a chunk under name, as append does.
    bool enter(std::string_view name, std::uint32_t chunk_offset, std::uint32_t chunk_size);

    // Whether an entry of this name has been appended.
    bool holds(std::string_view name) const;

    // Appends the aliases of the init scripts entered (init_aliases) behind
    // their entries, so that an alias never comes between two of them.
    // False when the buffer cannot grow.
    bool append_init_aliases();

    std::uint32_t entry_count() const { return static_cast<std::uint32_t>(entered.size()); }

    std::span<const std::uint8_t> bytes() const { return {directory.get(), directory_used}; }
};

// The capacity after appending an entry whose name takes name_length bytes.
std::uint32_t grown_capacity(std::uint32_t used, std::uint32_t name_length, std::uint32_t capacity);
