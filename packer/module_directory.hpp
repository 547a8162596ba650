// The module directory as the packer builds it: entries back to back in a
// buffer that grows by half its size plus one byte.
#pragma once

#include "../payload/heap_buffer.hpp"
#include "../payload/payload.hpp"

#include <cstdint>
#include <span>
#include <string_view>

struct ModuleDirectory {
    static constexpr std::uint32_t initial_capacity = 4096;

    HeapBuffer directory;
    std::uint32_t directory_used = 0;
    std::uint32_t directory_capacity = 0;

    bool allocate();

    // Appends the entry head and the name with its NUL; false when the
    // buffer cannot grow.
    bool append(const payload::DirectoryEntry& entry, std::string_view name);

    std::span<const std::uint8_t> bytes() const { return {directory.get(), directory_used}; }
};

// The capacity after appending an entry whose name takes name_length bytes.
std::uint32_t grown_capacity(std::uint32_t used, std::uint32_t name_length, std::uint32_t capacity);
