/*
 * Builds the module directory in one heap buffer: allocate starts it at 4096 bytes, and each
 * append writes the encoded entry head and the NUL-terminated name at the used mark, growing the
 * buffer first whenever grown_capacity returns a new size.
 */
#include "module_directory.hpp"

#include <algorithm>
#include <cstring>

bool ModuleDirectory::allocate()
{
    directory = allocate_buffer(initial_capacity);
    directory_used = 0;
    directory_capacity = directory ? initial_capacity : 0;
    return directory != nullptr;
}

std::uint32_t grown_capacity(std::uint32_t used, std::uint32_t name_length, std::uint32_t capacity)
{
    // Growth keeps a 16-byte margin; e.g. used 4000, name_length 90, capacity 4096: 4106 is not
    // below 4096, so the result is max(4114, 6145) = 6145.
    if (used + name_length + 16 < capacity)
        return capacity;
    return std::max(used + name_length + 24, capacity * 3 / 2 + 1);
}

bool ModuleDirectory::append(const payload::DirectoryEntry& entry, std::string_view name)
{
    auto name_length = static_cast<std::uint32_t>(name.size() + 1);
    std::uint32_t capacity = grown_capacity(directory_used, name_length, directory_capacity);
    if (capacity != directory_capacity) {
        if (!resize_buffer(directory, capacity))
            return false;
        directory_capacity = capacity;
    }
    auto head = payload::encode_entry_head(entry);
    std::uint8_t* p = directory.get() + directory_used;
    std::memcpy(p, head.data(), head.size());
    std::memcpy(p + head.size(), name.data(), name.size());
    p[head.size() + name.size()] = 0;
    directory_used += name_length + payload::entry_head_size;
    return true;
}
