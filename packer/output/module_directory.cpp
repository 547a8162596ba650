/*
 * Builds the module directory byte by byte. Each entry's encoded head and NUL-terminated name go
 * into a growable buffer, while a parallel list keeps its name and chunk. That list is read back
 * by holds, entry_count and the init-alias pass. allocate must come first; it also clears the
 * list.
 */
#include "module_directory.hpp"

#include "../shared/init_alias.hpp"

#include <algorithm>
#include <cstring>

bool ModuleDirectory::allocate()
{
    directory = allocate_buffer(initial_capacity);
    directory_used = 0;
    directory_capacity = directory ? initial_capacity : 0;
    entered.clear();
    return directory != nullptr;
}

std::uint32_t grown_capacity(std::uint32_t used, std::uint32_t name_length, std::uint32_t capacity)
{
    // The buffer grows once the entry would not fit with 16 bytes spare. Example: used 4000, name
    // 90, capacity 4096 gives 4106, which is not below 4096. The new capacity is then max(4114,
    // 6145) = 6145.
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
    entered.push_back({std::string(name), entry.chunk_offset, entry.chunk_size()});
    return true;
}

bool ModuleDirectory::enter(std::string_view name, std::uint32_t chunk_offset, std::uint32_t chunk_size)
{
    payload::DirectoryEntry entry;
    entry.chunk_offset = chunk_offset;
    entry.set_chunk_size(chunk_size);
    entry.set_name_length(static_cast<std::uint32_t>(name.size() + 1));
    return append(entry, name);
}

bool ModuleDirectory::holds(std::string_view name) const
{
    return std::any_of(entered.begin(), entered.end(),
                       [&](const Entered& e) { return e.name == name; });
}

bool ModuleDirectory::append_init_aliases()
{
    std::vector<payload::ModuleRecord> records;
    // This snapshot is taken before any alias is appended, so aliases are computed only from the
    // entries present now.
    for (const auto& e : entered)
        records.push_back({e.name, e.chunk_offset, e.chunk_size});
    // The records view the names of entered, which appending moves.
    const std::vector<InitAlias> aliases = init_aliases(records);
    records.clear();
    for (const auto& alias : aliases) {
        // Stops at the first alias that cannot be appended; aliases already appended stay in the
        // directory.
        if (!enter(alias.name, alias.chunk_offset, alias.chunk_size))
            return false;
    }
    return true;
}
