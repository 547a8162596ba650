/*
 * Reads a DLL's resource tree from its file into a flat list of resources (type, name, language,
 * code page and a copy of the data), and writes such a list back as a new tree placed at a given
 * RVA. read_resource_tree walks the three levels recursively through a TreeReader holding the
 * tree's bytes and the budgets that bound the walk. sort_resources orders the list by type, name
 * and language. write_resource_tree expects that order: group_resources joins only neighbouring
 * entries with equal keys, and directories list named keys before numbered ones only when the
 * input is sorted.
 */
#include "pe_resources.hpp"
#include "little_endian.hpp"

#include <algorithm>

namespace pe {

namespace {

using le::load_u16;
using le::load_u32;
using le::store_u16;
using le::store_u32;

constexpr std::uint32_t subdirectory_bit = 0x80000000;
constexpr std::size_t directory_header_size = 16;
constexpr std::size_t entry_size = 8;
constexpr std::size_t data_entry_size = 16;
constexpr int tree_levels = 3;

std::size_t align8(std::size_t v)
{
    return (v + 7) & ~std::size_t(7);
}

// The walk of one tree: the image, the tree's bytes (from the resource
// directory to the end of its section's raw data) and the budget that keeps
// a tree whose entries share data from copying more than the image holds.
struct TreeReader {
    std::span<const std::uint8_t> image;
    const ImageLayout& layout;
    std::span<const std::uint8_t> tree;
    // Bytes of data still allowed; entries sharing the same data are charged each time.
    std::uint64_t data_budget;
    // Data entries still allowed.
    std::uint64_t leaf_budget;
    // Directories that share subdirectories could make the walk visit
    // billions of entries: no more than the image could hold distinct.
    std::uint64_t entry_budget;
    std::vector<Resource>& resources;
};

bool read_key(const TreeReader& r, std::uint32_t field, ResourceKey& key)
{
    key = ResourceKey{};
    // Clear high bit: a numeric id, which must fit 16 bits. Set: the low 31 bits are the tree
    // offset of a count-prefixed UTF-16 name, so field 0x80000040 puts the count at tree offset
    // 0x40 and the code units from 0x42.
    if (!(field & subdirectory_bit)) {
        if (field > 0xFFFF)
            return false;
        key.id = static_cast<std::uint16_t>(field);
        return true;
    }
    std::uint64_t at = field & ~subdirectory_bit;
    // Offsets are 64-bit here, so a large offset or count cannot wrap past these bounds checks.
    if (at + 2 > r.tree.size())
        return false;
    std::uint64_t length = load_u16(r.tree, at);
    if (at + 2 + 2 * length > r.tree.size())
        return false;
    key.named = true;
    for (std::uint64_t i = 0; i < length; i++)
        key.name.push_back(static_cast<char16_t>(load_u16(r.tree, at + 2 + 2 * i)));
    return true;
}

bool read_leaf(TreeReader& r, std::uint64_t at, Resource& resource)
{
    // A data entry is RVA, size, code page and a reserved word, 16 bytes in all.
    if (at + data_entry_size > r.tree.size() || r.leaf_budget == 0)
        return false;
    r.leaf_budget--;
    std::uint32_t rva = load_u32(r.tree, at);
    std::uint32_t size = load_u32(r.tree, at + 4);
    resource.codepage = load_u32(r.tree, at + 8);
    std::uint32_t offset = 0;
    // Size is charged before mapping; an empty resource skips the lookup and copies nothing from
    // offset 0.
    if (size > r.data_budget || (size != 0 && !file_offset_of(r.layout, rva, size, offset)))
        return false;
    r.data_budget -= size;
    auto data = r.image.subspan(offset, size);
    resource.data.assign(data.begin(), data.end());
    return true;
}

bool read_directory_at(TreeReader& r, std::uint64_t at, int level, Resource& path)
{
    if (at + directory_header_size > r.tree.size())
        return false;
    std::uint64_t count = std::uint64_t(load_u16(r.tree, at + 12)) + load_u16(r.tree, at + 14);
    if (at + directory_header_size + count * entry_size > r.tree.size())
        return false;
    // The whole directory is charged before any entry is read, so a shared subdirectory reached
    // again keeps draining the budget.
    if (count > r.entry_budget)
        return false;
    r.entry_budget -= count;
    for (std::uint64_t i = 0; i < count; i++) {
        std::uint64_t entry = at + directory_header_size + i * entry_size;
        ResourceKey key;
        if (!read_key(r, load_u32(r.tree, entry), key))
            return false;
        std::uint32_t target = load_u32(r.tree, entry + 4);
        bool subdirectory = (target & subdirectory_bit) != 0;
        std::uint64_t target_at = target & ~subdirectory_bit;
        // path is shared down the recursion: each level overwrites its own key, and a complete
        // copy is pushed only at the language level.
        if (level == 0)
            path.type = key;
        else if (level == 1)
            path.name = key;
        // Levels 0 and 1 must point to subdirectories; recursion stops at level 2, so a directory
        // reaching itself is cut by depth and by entry_budget.
        if (level + 1 < tree_levels) {
            if (!subdirectory || !read_directory_at(r, target_at, level + 1, path))
                return false;
            continue;
        }
        // A language entry must be numeric and point to a data entry, not a directory.
        if (subdirectory || key.named)
            return false;
        path.language = key.id;
        if (!read_leaf(r, target_at, path))
            return false;
        r.resources.push_back(path);
    }
    return true;
}

// The resources grouped as their tree holds them: types, names, languages.
struct NameGroup {
    std::size_t first;
    std::size_t count;
};

struct TypeGroup {
    std::vector<NameGroup> names;
};

std::vector<TypeGroup> group_resources(const std::vector<Resource>& resources)
{
    std::vector<TypeGroup> types;
    for (std::size_t i = 0; i < resources.size(); i++) {
        // A new type always opens a new name group, even when the name repeats. Example: (type,
        // name) pairs (3,1), (3,2), (14,1) give two types, the first with groups {0,1} and {1,1},
        // the second with {2,1}.
        bool new_type = i == 0 || !(resources[i].type == resources[i - 1].type);
        if (new_type)
            types.push_back({});
        auto& names = types.back().names;
        if (new_type || !(resources[i].name == resources[i - 1].name))
            names.push_back({i, 0});
        names.back().count++;
    }
    return types;
}

std::size_t directory_size(std::size_t entries)
{
    return directory_header_size + entries * entry_size;
}

// Writes a directory header with its counts of named and numbered entries.
void write_directory_header(std::vector<std::uint8_t>& out, std::size_t at,
                            std::size_t named, std::size_t numbered)
{
    // Only the two counts are written; the other header fields stay zero from the buffer's
    // initialisation.
    store_u16(out, at + 12, static_cast<std::uint32_t>(named));
    store_u16(out, at + 14, static_cast<std::uint32_t>(numbered));
}

// Names are written once each, in the order first met; the field of a
// directory entry that refers to one.
struct NameTable {
    std::vector<std::u16string> names;

    std::size_t index_of(const std::u16string& name)
    {
        // Each distinct name gets one slot, so a name used by several keys is stored once.
        auto it = std::find(names.begin(), names.end(), name);
        if (it != names.end())
            return static_cast<std::size_t>(it - names.begin());
        names.push_back(name);
        return names.size() - 1;
    }
};

}  // namespace

bool key_before(const ResourceKey& a, const ResourceKey& b)
{
    // Named keys sort before numbered ones; names compare by UTF-16 code unit, ids numerically.
    if (a.named != b.named)
        return a.named;
    if (a.named)
        return a.name < b.name;
    return a.id < b.id;
}

TreeStatus read_resource_tree(std::span<const std::uint8_t> image, const ImageLayout& layout,
                              std::vector<Resource>& resources)
{
    resources.clear();
    const std::uint32_t rva = directory(layout.headers, resource_directory).rva;
    // No resource directory is an empty, undamaged tree.
    if (rva == 0)
        return TreeStatus::ok;
    std::uint32_t offset = 0;
    if (!file_offset_of(layout, rva, directory_header_size, offset))
        return TreeStatus::damaged;
    // The tree's offsets count from the directory; it may use its whole
    // section.
    std::uint64_t end = offset;
    // The tree may reach the end of the raw data of the section holding its root.
    for (const auto& s : layout.sections) {
        if (offset >= s.raw_offset && offset < std::uint64_t(s.raw_offset) + s.raw_size)
            end = std::uint64_t(s.raw_offset) + s.raw_size;
    }
    // Budgets scale with the image: at most image.size() data bytes copied, one data entry per 16
    // bytes and one directory entry per 8.
    TreeReader reader{image, layout, image.subspan(offset, end - offset), image.size(),
                      image.size() / data_entry_size, image.size() / entry_size, resources};
    Resource path;
    if (!read_directory_at(reader, 0, 0, path)) {
        // Cleared so a failure never leaves part of the tree.
        resources.clear();
        return TreeStatus::damaged;
    }
    return TreeStatus::ok;
}

void sort_resources(std::vector<Resource>& resources)
{
    // stable_sort keeps resources with equal type, name and language in the order read.
    std::stable_sort(resources.begin(), resources.end(), [](const Resource& a, const Resource& b) {
        if (!(a.type == b.type))
            return key_before(a.type, b.type);
        if (!(a.name == b.name))
            return key_before(a.name, b.name);
        return a.language < b.language;
    });
}

std::vector<std::uint8_t> write_resource_tree(const std::vector<Resource>& resources,
                                              std::uint32_t rva)
{
    auto types = group_resources(resources);

    // Offsets of every piece: the root, the name directories (one per type),
    // the language directories (one per name), the data entries, the names,
    // the data.
    std::size_t at = directory_size(types.size());
    std::vector<std::size_t> type_dirs, name_dirs;
    for (const auto& t : types) {
        type_dirs.push_back(at);
        at += directory_size(t.names.size());
    }
    for (const auto& t : types) {
        for (const auto& n : t.names) {
            name_dirs.push_back(at);
            at += directory_size(n.count);
        }
    }
    // Example: one resource, type 3, name 1, language 1033, 10 data bytes: root 24 bytes, the
    // type's name directory at 24, the language directory at 48, the data entry at 72, data at 88,
    // tree 98 bytes long, and the data entry's RVA is rva + 88.
    std::size_t data_entries = at;
    at += resources.size() * data_entry_size;
    NameTable names;
    // Every name is collected here, so index_of in key_field below only finds and never adds.
    for (const auto& r : resources) {
        if (r.type.named)
            names.index_of(r.type.name);
        if (r.name.named)
            names.index_of(r.name.name);
    }
    std::vector<std::size_t> name_offsets;
    for (const auto& n : names.names) {
        name_offsets.push_back(at);
        at += 2 + 2 * n.size();
    }
    std::vector<std::size_t> data_offsets;
    for (const auto& r : resources) {
        // Each resource's data starts on an 8-byte boundary.
        at = align8(at);
        data_offsets.push_back(at);
        at += r.data.size();
    }
    std::vector<std::uint8_t> out(at, 0);

    auto key_field = [&](const ResourceKey& key) -> std::uint32_t {
        if (!key.named)
            return key.id;
        // A named key's field is its string's tree offset with the high bit set.
        return static_cast<std::uint32_t>(name_offsets[names.index_of(key.name)]) | subdirectory_bit;
    };
    std::size_t type_named = 0;
    // Each type's kind is read from the first resource of its group.
    for (const auto& t : types)
        type_named += resources[t.names[0].first].type.named;
    write_directory_header(out, 0, type_named, types.size() - type_named);
    std::size_t name_dir = 0;
    for (std::size_t ti = 0; ti < types.size(); ti++) {
        const auto& t = types[ti];
        std::size_t entry = directory_header_size + ti * entry_size;
        store_u32(out, entry, key_field(resources[t.names[0].first].type));
        // Directory targets carry the high bit; language entries below point to data entries
        // without it.
        store_u32(out, entry + 4, static_cast<std::uint32_t>(type_dirs[ti]) | subdirectory_bit);
        std::size_t named = 0;
        for (const auto& n : t.names)
            named += resources[n.first].name.named;
        write_directory_header(out, type_dirs[ti], named, t.names.size() - named);
        // name_dir runs across all types, in the same order name_dirs was filled.
        for (std::size_t ni = 0; ni < t.names.size(); ni++, name_dir++) {
            const auto& n = t.names[ni];
            std::size_t name_entry = type_dirs[ti] + directory_header_size + ni * entry_size;
            store_u32(out, name_entry, key_field(resources[n.first].name));
            store_u32(out, name_entry + 4, static_cast<std::uint32_t>(name_dirs[name_dir]) | subdirectory_bit);
            write_directory_header(out, name_dirs[name_dir], 0, n.count);
            for (std::size_t li = 0; li < n.count; li++) {
                std::size_t index = n.first + li;
                std::size_t language_entry = name_dirs[name_dir] + directory_header_size + li * entry_size;
                store_u32(out, language_entry, resources[index].language);
                store_u32(out, language_entry + 4,
                      static_cast<std::uint32_t>(data_entries + index * data_entry_size));
            }
        }
    }
    for (std::size_t i = 0; i < resources.size(); i++) {
        std::size_t entry = data_entries + i * data_entry_size;
        // A data entry holds the data's RVA in the image, not a tree offset.
        store_u32(out, entry, rva + static_cast<std::uint32_t>(data_offsets[i]));
        store_u32(out, entry + 4, static_cast<std::uint32_t>(resources[i].data.size()));
        store_u32(out, entry + 8, resources[i].codepage);
        std::copy(resources[i].data.begin(), resources[i].data.end(), out.begin() + data_offsets[i]);
    }
    for (std::size_t i = 0; i < names.names.size(); i++) {
        const auto& n = names.names[i];
        // A name is stored as its length in code units, then the units, with no terminator.
        store_u16(out, name_offsets[i], static_cast<std::uint32_t>(n.size()));
        for (std::size_t c = 0; c < n.size(); c++)
            store_u16(out, name_offsets[i] + 2 + 2 * c, n[c]);
    }
    return out;
}

}  // namespace pe
