#include "pe_imports.hpp"

#include "little_endian.hpp"

namespace pe {

namespace {

using le::load_u32;
using le::load_u64;

constexpr std::uint32_t import_descriptor_size = 20;
constexpr std::uint32_t delay_descriptor_size = 32;
constexpr std::uint32_t delay_rva_based = 1;  // Attributes: the fields are RVAs, not addresses

// An RVA from an address of the image at its preferred base (the fields of
// a delay-load descriptor whose attributes do not say they are RVAs); false
// when it lies outside what 32 bits of RVA reach.
bool rva_of(std::uint64_t value, std::uint64_t base, std::uint32_t& rva)
{
    if (value < base || value - base > 0xFFFFFFFF)
        return false;
    rva = static_cast<std::uint32_t>(value - base);
    return true;
}

// The RVA of entry i of a table of entries size bytes wide.
bool entry_rva(std::uint32_t table_rva, std::uint32_t i, std::uint32_t size, std::uint32_t& rva)
{
    return rva_of(std::uint64_t(table_rva) + std::uint64_t(i) * size, 0, rva);
}

// Entry i of a lookup table whose name pointers count from base (0: RVAs).
bool lookup_entry(const ImageView& view, std::uint32_t table_rva, std::uint32_t i, std::uint64_t base,
                  LookupEntry& entry)
{
    const bool wide = view.headers->pe32_plus;
    const std::uint32_t width = wide ? 8 : 4;
    std::uint32_t at = 0;
    std::span<const std::uint8_t> bytes;
    if (!entry_rva(table_rva, i, width, at) || !view_range(view, at, width, bytes))
        return false;
    const std::uint64_t value = wide ? load_u64(bytes, 0) : load_u32(bytes, 0);
    entry = LookupEntry{};
    if (value == 0) {
        entry.end = true;
        return true;
    }
    const std::uint64_t by_ordinal = wide ? 1ull << 63 : 1ull << 31;
    if (value & by_ordinal) {
        entry.ordinal = static_cast<std::uint16_t>(value);
        return true;
    }
    // A hint (2 bytes), then the name.
    std::uint32_t hint = 0;
    if (!rva_of(base != 0 ? value : value & 0x7FFFFFFF, base, hint) || hint > 0xFFFFFFFD)
        return false;
    return view_string(view, hint + 2, entry.name) && !entry.name.empty();
}

// A descriptor of either directory, as the walk needs it: the library's
// name and the table naming its functions.
struct Descriptor {
    std::string_view library;
    std::uint32_t lookup = 0;
    std::uint64_t base = 0;  // what the lookup table's name pointers count from
    bool delayed = false;
};

enum class Step { next, end, damaged };

Step import_descriptor(const ImageView& view, std::uint32_t table_rva, std::uint32_t i, Descriptor& d)
{
    ImportDescriptor entry;
    if (!read_import_descriptor(view, table_rva, i, entry))
        return Step::damaged;
    if (entry.name == 0 && entry.slots == 0)
        return Step::end;
    d = Descriptor{};
    // Without a lookup table, the address table names the imports.
    d.lookup = entry.lookup != 0 ? entry.lookup : entry.slots;
    if (!view_string(view, entry.name, d.library) || d.library.empty() || entry.slots == 0)
        return Step::damaged;
    return Step::next;
}

Step delay_descriptor(const ImageView& view, std::uint32_t table_rva, std::uint32_t i, Descriptor& d)
{
    std::uint32_t at = 0;
    std::span<const std::uint8_t> bytes;
    if (!entry_rva(table_rva, i, delay_descriptor_size, at) ||
        !view_range(view, at, delay_descriptor_size, bytes))
        return Step::damaged;
    const std::uint32_t attributes = load_u32(bytes, 0);
    const std::uint32_t name = load_u32(bytes, 4);
    const std::uint32_t names = load_u32(bytes, 16);
    if (name == 0)
        return Step::end;
    d = Descriptor{};
    d.delayed = true;
    // Descriptors of old linkers hold addresses at the preferred base.
    d.base = attributes & delay_rva_based ? 0 : view.headers->image_base;
    std::uint32_t name_rva = 0;
    if (!rva_of(name, d.base, name_rva) || !rva_of(names, d.base, d.lookup) ||
        !view_string(view, name_rva, d.library) || d.library.empty() || d.lookup == 0)
        return Step::damaged;
    return Step::next;
}

// The walk of both directories, with a budget of entries no larger than
// the file could hold distinct: descriptors that share their tables cannot
// make it visit more.
struct Walk {
    ImageView view;
    std::uint64_t budget;
    ImportedLibraryVisitor on_library;    // or null
    ImportedFunctionVisitor on_function;  // or null
    void* context;
    bool stopped = false;
};

bool spend(Walk& walk)
{
    if (walk.budget == 0)
        return false;
    walk.budget--;
    return true;
}

// Visits the functions a descriptor's lookup table names; false when the
// table is damaged.
bool walk_functions(Walk& walk, const Descriptor& d)
{
    for (std::uint32_t i = 0; !walk.stopped; i++) {
        LookupEntry entry;
        if (!lookup_entry(walk.view, d.lookup, i, d.base, entry))
            return false;
        if (entry.end)
            return true;
        if (!spend(walk))
            return false;
        if (!walk.on_function(walk.context, ImportedFunction{d.library, entry.name, d.delayed}))
            walk.stopped = true;
    }
    return true;
}

// Walks one directory; false when it is damaged.
bool walk_directory(Walk& walk, std::uint32_t index,
                    Step (*read)(const ImageView&, std::uint32_t, std::uint32_t, Descriptor&))
{
    const DataDirectory table = directory(*walk.view.headers, index);
    if (table.rva == 0 || table.size == 0)
        return true;
    for (std::uint32_t i = 0; !walk.stopped; i++) {
        Descriptor d;
        const Step step = read(walk.view, table.rva, i, d);
        if (step == Step::end)
            return true;
        if (step == Step::damaged || !spend(walk))
            return false;
        if (walk.on_library && !walk.on_library(walk.context, d.library, d.delayed))
            walk.stopped = true;
        if (walk.on_function && !walk_functions(walk, d))
            return false;
    }
    return true;
}

bool walk_imports(Walk& walk)
{
    return walk_directory(walk, import_directory, import_descriptor) &&
           walk_directory(walk, delay_import_directory, delay_descriptor);
}

}  // namespace

bool read_import_descriptor(const ImageView& view, std::uint32_t table_rva, std::uint32_t i,
                            ImportDescriptor& descriptor)
{
    std::uint32_t at = 0;
    std::span<const std::uint8_t> bytes;
    if (!entry_rva(table_rva, i, import_descriptor_size, at) ||
        !view_range(view, at, import_descriptor_size, bytes))
        return false;
    descriptor.lookup = load_u32(bytes, 0);
    descriptor.name = load_u32(bytes, 12);
    descriptor.slots = load_u32(bytes, 16);
    return true;
}

bool read_lookup_entry(const ImageView& view, std::uint32_t table_rva, std::uint32_t i, LookupEntry& entry)
{
    return lookup_entry(view, table_rva, i, 0, entry);
}

bool visit_imported_libraries(std::span<const std::uint8_t> file, const Headers& headers,
                              ImportedLibraryVisitor visit, void* context)
{
    Walk walk{{file, &headers, false}, file.size() / 4, visit, nullptr, context};
    return walk_imports(walk);
}

bool visit_imported_functions(std::span<const std::uint8_t> file, const Headers& headers,
                              ImportedFunctionVisitor visit, void* context)
{
    Walk walk{{file, &headers, false}, file.size() / 4, nullptr, visit, context};
    return walk_imports(walk);
}

}  // namespace pe
