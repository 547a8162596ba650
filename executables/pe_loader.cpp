/*
 * Turns a DLL file's bytes into an image in a caller's buffer: check_layout vets headers and
 * sections, map_image copies them to their RVAs, relocate shifts absolute addresses, and
 * bind_imports fills the import address tables through a resolver. The TLS and exception helpers
 * then read what the caller still needs from the mapped image. check_layout must pass before
 * map_image, which copies without checks of its own. A Binding carries the resolver's state
 * through the import directory walk.
 */
#include "pe_loader.hpp"

#include "little_endian.hpp"
#include "pe_tls.hpp"

#include <cstring>

namespace pe {

namespace {

using le::inside;
using le::load_u16;
using le::load_u32;
using le::load_u64;

constexpr std::uint32_t runtime_function_size = 12;
constexpr int relocation_absolute = 0;
constexpr int relocation_highlow = 3;
constexpr int relocation_dir64 = 10;

void store_u64(std::span<std::uint8_t> bytes, std::size_t at, std::uint64_t value)
{
    le::store_u32(bytes, at, static_cast<std::uint32_t>(value));
    le::store_u32(bytes, at + 4, static_cast<std::uint32_t>(value >> 32));
}

// The image's bytes as a read-only view by RVA.
ImageView mapped_view(std::span<const std::uint8_t> image, const Headers& headers)
{
    return {image, &headers, true};
}

LoadStatus bind_thunks(std::span<std::uint8_t> image, const Headers& headers,
                       std::string_view library, std::uint32_t lookup, std::uint32_t slots,
                       ImportResolver resolve, void* context)
{
    // Slots and lookup entries are pointer-sized: 8 bytes in PE32+, 4 in PE32.
    const std::uint32_t width = headers.pe32_plus ? 8 : 4;
    const ImageView view = mapped_view(image, headers);
    for (std::uint32_t i = 0;; i++) {
        std::uint64_t slot_at = std::uint64_t(slots) + std::uint64_t(i) * width;
        LookupEntry entry;
        // Entry i is read before slot i is written, so when lookup equals slots (no separate
        // lookup table) each name is read before its address overwrites it. A slot outside the
        // image fails as bad_imports.
        if (!inside(image, slot_at, width) || !read_lookup_entry(view, lookup, i, entry))
            return LoadStatus::bad_imports;
        if (entry.end)
            return LoadStatus::ok;
        Import import;
        import.library = library;
        import.name = entry.name;
        import.ordinal = entry.ordinal;
        std::uint64_t address = 0;
        if (!resolve(context, import, address))
            return LoadStatus::unresolved;
        // In PE32 only the low 32 bits of the address are stored.
        if (headers.pe32_plus)
            store_u64(image, slot_at, address);
        else
            le::store_u32(image, slot_at, static_cast<std::uint32_t>(address));
    }
}

// The walk's visitor gets one void pointer; Binding carries image, resolver and context through
// it, and status records why the walk stopped.
struct Binding {
    std::span<std::uint8_t> image;
    const Headers* headers;
    ImportResolver resolve;
    void* context;
    LoadStatus status;
};

bool bind_library(void* context, const ImportedLibrary& library)
{
    auto* b = static_cast<Binding*>(context);
    b->status = bind_thunks(b->image, *b->headers, library.name, library.lookup, library.slots, b->resolve,
                            b->context);
    return b->status == LoadStatus::ok;
}

}  // namespace

LoadStatus check_layout(std::span<const std::uint8_t> file, const Headers& headers)
{
    if (headers.size_of_image == 0 || headers.size_of_image > max_image_size ||
        headers.size_of_headers > file.size())
        return LoadStatus::bad_layout;
    for (std::uint16_t i = 0; i < headers.section_count; i++) {
        Section s = section_at(file, headers, i);
        // The sum is taken in 64 bits so a huge virtual_address cannot wrap past size_of_image;
        // sections starting at or past size_of_headers keep map_image's section copies off the
        // copied headers.
        if (s.virtual_address < headers.size_of_headers ||
            std::uint64_t(s.virtual_address) + section_extent(s) > headers.size_of_image)
            return LoadStatus::bad_layout;
        std::uint32_t raw = mapped_raw_size(s);
        if (raw != 0 && !inside(file, s.raw_offset, raw))
            return LoadStatus::bad_layout;
    }
    return LoadStatus::ok;
}

void map_image(std::span<const std::uint8_t> file, const Headers& headers,
               std::span<std::uint8_t> image)
{
    // Relies on check_layout: headers within the file, each section's raw data within the file and
    // its RVAs within the image.
    std::memcpy(image.data(), file.data(), headers.size_of_headers);
    for (std::uint16_t i = 0; i < headers.section_count; i++) {
        Section s = section_at(file, headers, i);
        std::uint32_t raw = mapped_raw_size(s);
        if (raw != 0)
            std::memcpy(image.data() + s.virtual_address, file.data() + s.raw_offset, raw);
    }
}

LoadStatus relocate(std::span<std::uint8_t> image, const Headers& headers,
                    std::uint64_t delta)
{
    DataDirectory table = directory(headers, relocation_directory);
    if (table.rva == 0 || table.size == 0)
        return LoadStatus::ok;
    if (!inside(image, table.rva, table.size))
        return LoadStatus::bad_relocation;
    // Blocks of an 8-byte header (page RVA, block size counting the header) followed by 2-byte
    // entries; fewer than 8 bytes left ends the table.
    auto blocks = std::span<std::uint8_t>(image).subspan(table.rva, table.size);
    std::size_t at = 0;
    while (blocks.size() - at >= 8) {
        std::uint32_t page = load_u32(blocks, at);
        std::uint32_t block_size = load_u32(blocks, at + 4);
        if (block_size < 8 || block_size > blocks.size() - at)
            return LoadStatus::bad_relocation;
        for (std::uint32_t e = 8; e + 2 <= block_size; e += 2) {
            std::uint16_t entry = load_u16(blocks, at + e);
            // High 4 bits give the kind, low 12 the offset in the page: entry 0xA123 in page
            // 0x4000 is a 64-bit relocation at RVA 0x4123.
            int type = entry >> 12;
            std::uint64_t target = std::uint64_t(page) + (entry & 0xFFF);
            if (type == relocation_absolute)
                continue;
            if (type == relocation_highlow && !headers.pe32_plus && inside(image, target, 4)) {
                // Unsigned addition wraps, so a delta below the preferred base still moves the
                // address down; in PE32 only its low 32 bits count.
                le::store_u32(image, target, static_cast<std::uint32_t>(load_u32(image, target) + delta));
            } else if (type == relocation_dir64 && headers.pe32_plus && inside(image, target, 8)) {
                store_u64(image, target, load_u64(image, target) + delta);
            } else {
                // A kind not matching the image's width, any other kind, or a target off the image
                // fails the whole table, with earlier entries already applied.
                return LoadStatus::bad_relocation;
            }
        }
        at += block_size;
    }
    return LoadStatus::ok;
}

LoadStatus bind_imports(std::span<std::uint8_t> image, const Headers& headers,
                        ImportResolver resolve, void* context)
{
    Binding binding{image, &headers, resolve, context, LoadStatus::ok};
    // A false walk with status still ok means the directory itself was damaged; otherwise status
    // holds what bind_thunks reported.
    if (!visit_import_directory(mapped_view(image, headers), bind_library, &binding) &&
        binding.status == LoadStatus::ok)
        return LoadStatus::bad_imports;
    return binding.status;
}

LoadStatus visit_tls_callbacks(std::span<const std::uint8_t> image, const Headers& headers,
                               std::uint64_t image_address, CallbackVisitor visit, void* context)
{
    TlsDirectory tls;
    if (!read_tls_directory(mapped_view(image, headers), tls))
        return LoadStatus::bad_tls;
    if (tls.callbacks == 0)
        return LoadStatus::ok;
    const std::uint32_t width = headers.pe32_plus ? 8 : 4;
    // The array's address is absolute and relocated, so subtracting image_address gives its
    // offset; the check below refuses an array below the image, where the subtraction wraps.
    for (std::uint64_t at = tls.callbacks - image_address;; at += width) {
        if (tls.callbacks < image_address || !inside(image, at, width))
            return LoadStatus::bad_tls;
        std::uint64_t callback = headers.pe32_plus ? load_u64(image, at) : load_u32(image, at);
        if (callback == 0)
            return LoadStatus::ok;
        // Each callback must lie inside the image: with image_address 0x180000000, a callback of
        // 0x180001000 is offset 0x1000.
        if (callback < image_address || callback - image_address >= image.size())
            return LoadStatus::bad_tls;
        if (!visit(context, callback))
            return LoadStatus::ok;
    }
}

LoadStatus check_thread_data(std::span<const std::uint8_t> image, const Headers& headers,
                             std::uint64_t image_address)
{
    switch (thread_data(mapped_view(image, headers), image_address)) {
    case ThreadData::none:
        return LoadStatus::ok;
    case ThreadData::variables:
        return LoadStatus::thread_data;
    case ThreadData::damaged:
        // Damaged, like any value outside the enumerators, falls through to bad_tls.
        break;
    }
    return LoadStatus::bad_tls;
}

LoadStatus exception_table(std::span<const std::uint8_t> image, const Headers& headers,
                           std::uint32_t& rva, std::uint32_t& count)
{
    DataDirectory table = directory(headers, exception_directory);
    rva = table.rva;
    count = 0;
    if (table.rva == 0 || table.size == 0)
        return LoadStatus::ok;
    if (!inside(image, table.rva, table.size))
        return LoadStatus::bad_exceptions;
    // Whole 12-byte entries only: a size of 100 gives 8 entries and ignores 4 bytes.
    count = table.size / runtime_function_size;
    return LoadStatus::ok;
}

}  // namespace pe
