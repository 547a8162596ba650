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

// One entry of the import directory, as RVAs: the lookup table (0 when the
// address table names the imports), the library's name and the import
// address table. Name and address table 0 end the directory.
struct ImportDescriptor {
    std::uint32_t lookup = 0;
    std::uint32_t name = 0;
    std::uint32_t slots = 0;
};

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

// A descriptor of either directory, as the walk needs it: the library's
// name, the table naming its functions and, in the import directory, its
// import address table.
struct Descriptor {
    std::string_view library;
    std::uint32_t lookup = 0;
    std::uint32_t slots = 0;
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
    d.slots = entry.slots;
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

// The walk of both directories, with budgets of entries no larger than the
// file could hold distinct: descriptors that share their tables cannot make
// it visit more. The libraries' walk spends one a descriptor; the
// functions' walk one a descriptor and one a function, and a lookup table
// that is damaged ends it alone.
struct Walk {
    ImageView view;
    std::uint64_t library_budget;
    std::uint64_t function_budget;
    ImportedLibraryVisitor on_library;    // or null
    ImportedFunctionVisitor on_function;  // or null
    DescriptorVisitor on_descriptor;      // or null: the import directory only
    void* context;
    bool stopped = false;
    bool functions_whole = true;
};

bool spend(std::uint64_t& budget)
{
    if (budget == 0)
        return false;
    budget--;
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
        if (!spend(walk.function_budget))
            return false;
        if (!walk.on_function(walk.context, ImportedFunction{d.library, entry.name, d.delayed}))
            walk.stopped = true;
    }
    return true;
}

// Visits one descriptor's library and functions; false when the libraries'
// walk must end as damaged.
bool visit_descriptor(Walk& walk, const Descriptor& d)
{
    if (!spend(walk.library_budget))
        return false;
    if (walk.on_descriptor && !walk.on_descriptor(walk.context, ImportedLibrary{d.library, d.lookup, d.slots}))
        walk.stopped = true;
    if (walk.on_library && !walk.stopped && !walk.on_library(walk.context, d.library, d.delayed))
        walk.stopped = true;
    if (walk.on_function && walk.functions_whole &&
        (!spend(walk.function_budget) || !walk_functions(walk, d)))
        walk.functions_whole = false;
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
        if (step == Step::damaged || !visit_descriptor(walk, d)) {
            walk.functions_whole = false;
            return false;
        }
    }
    return true;
}

Walk file_walk(std::span<const std::uint8_t> file, const Headers& headers, void* context)
{
    return Walk{{file, &headers, false}, file.size() / 4, file.size() / 4, nullptr, nullptr, nullptr, context};
}

ImportWalk walk_both(Walk& walk)
{
    const bool whole = walk_directory(walk, import_directory, import_descriptor) &&
                       walk_directory(walk, delay_import_directory, delay_descriptor);
    return ImportWalk{whole, whole && walk.functions_whole};
}

}  // namespace

bool read_lookup_entry(const ImageView& view, std::uint32_t table_rva, std::uint32_t i, LookupEntry& entry)
{
    return lookup_entry(view, table_rva, i, 0, entry);
}

ImportWalk visit_imports(std::span<const std::uint8_t> file, const Headers& headers,
                         ImportedLibraryVisitor on_library, ImportedFunctionVisitor on_function, void* context)
{
    Walk walk = file_walk(file, headers, context);
    walk.on_library = on_library;
    walk.on_function = on_function;
    return walk_both(walk);
}

bool visit_import_directory(const ImageView& view, DescriptorVisitor visit, void* context)
{
    Walk walk{view, view.bytes.size() / 4, 0, nullptr, nullptr, visit, context};
    return walk_directory(walk, import_directory, import_descriptor);
}

}  // namespace pe
