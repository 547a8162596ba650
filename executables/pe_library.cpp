/*
 * Reads a DLL's export table and the type list at the root of its resource tree through an
 * ImageView, turning each RVA into a span of the view's bytes. file_piece and view_piece find the
 * contiguous bytes that begin at an RVA. view_range and view_string cut a checked range or
 * NUL-terminated string from that piece, and the export and resource readers build only on those
 * two. A read that would cross the end of its piece, even into the next section's bytes, fails
 * rather than being joined up.
 */
#include "pe_library.hpp"

#include "little_endian.hpp"

namespace pe {

namespace {

using le::inside;
using le::load_u16;
using le::load_u32;

constexpr std::uint32_t export_directory_size = 40;
constexpr std::uint32_t resource_header_size = 16;
constexpr std::uint32_t resource_entry_size = 8;
constexpr std::uint32_t resource_named = 0x80000000;  // an entry's key is a name, not a number

// The file bytes of the piece of the view that holds rva: the headers, or
// the mapped raw data of a section, starting at rva.
bool file_piece(const ImageView& view, std::uint32_t rva, std::span<const std::uint8_t>& piece)
{
    const Headers& h = *view.headers;
    // RVAs below size_of_headers sit at the same file offset; the piece is cut short when the file
    // is shorter than the headers claim.
    if (rva < h.size_of_headers) {
        if (rva >= view.bytes.size())
            return false;
        std::size_t end = h.size_of_headers < view.bytes.size() ? h.size_of_headers : view.bytes.size();
        piece = view.bytes.subspan(rva, end - rva);
        return true;
    }
    for (std::uint16_t i = 0; i < h.section_count; i++) {
        Section s = section_at(view.bytes, h, i);
        std::uint32_t size = mapped_raw_size(s);
        // Only the part of a section backed by raw data counts, so an RVA in its zero-filled tail
        // finds no piece. Example: virtual_address 0x2000, mapped size 0x600, rva 0x2100 gives
        // file offset raw_offset + 0x100 and a piece of 0x500 bytes.
        if (rva < s.virtual_address || rva - s.virtual_address >= size)
            continue;
        std::uint64_t offset = std::uint64_t(s.raw_offset) + (rva - s.virtual_address);
        std::uint64_t length = size - (rva - s.virtual_address);
        if (!inside(view.bytes, offset, length))
            return false;
        piece = view.bytes.subspan(offset, length);
        return true;
    }
    return false;
}

bool view_piece(const ImageView& view, std::uint32_t rva, std::span<const std::uint8_t>& piece)
{
    // A mapped image holds every RVA at its own offset, so the piece runs from rva to the image's
    // end.
    if (!view.mapped)
        return file_piece(view, rva, piece);
    if (rva >= view.bytes.size())
        return false;
    piece = view.bytes.subspan(rva);
    return true;
}

struct ExportTable {
    DataDirectory entry;
    std::uint32_t function_count = 0;
    std::uint32_t name_count = 0;
    std::uint32_t functions = 0;
    std::uint32_t names = 0;
    std::uint32_t ordinals = 0;
};

// False when the table is damaged; a view without one has an empty table.
bool read_export_table(const ImageView& view, ExportTable& table)
{
    table = ExportTable{};
    table.entry = directory(*view.headers, export_directory);
    // A missing export directory is not damage: the table stays empty and the walks below visit
    // nothing.
    if (table.entry.rva == 0 || table.entry.size == 0)
        return true;
    std::span<const std::uint8_t> head;
    if (!view_range(view, table.entry.rva, export_directory_size, head))
        return false;
    // Export directory fields: number of functions, number of names, and the RVAs of the address,
    // name pointer and name ordinal tables.
    table.function_count = load_u32(head, 20);
    table.name_count = load_u32(head, 24);
    table.functions = load_u32(head, 28);
    table.names = load_u32(head, 32);
    table.ordinals = load_u32(head, 36);
    return true;
}

// The i-th name of the table, and the RVA of its function.
bool export_entry(const ImageView& view, const ExportTable& table, std::uint32_t i,
                  std::string_view& name, std::uint32_t& rva)
{
    std::span<const std::uint8_t> name_rva, ordinal, function;
    // Name pointers and ordinals are parallel arrays, 4 and 2 bytes wide: for i = 3 the name RVA
    // is at names + 12 and the ordinal at ordinals + 6.
    if (!view_range(view, table.names + 4 * i, 4, name_rva) ||
        !view_range(view, table.ordinals + 2 * i, 2, ordinal))
        return false;
    std::uint16_t index = load_u16(ordinal, 0);
    // The ordinal is an index into the function table, checked against its count before that table
    // is read.
    if (index >= table.function_count ||
        !view_range(view, table.functions + 4 * std::uint32_t(index), 4, function))
        return false;
    rva = load_u32(function, 0);
    return view_string(view, load_u32(name_rva, 0), name);
}

bool forwarded(const ExportTable& table, std::uint32_t rva)
{
    // An RVA inside the export directory's own range is a forwarder string, not code; the
    // subtraction runs only once the lower bound holds, so it cannot wrap.
    return rva >= table.entry.rva && rva - table.entry.rva < table.entry.size;
}

}  // namespace

bool view_range(const ImageView& view, std::uint32_t rva, std::uint32_t size,
                std::span<const std::uint8_t>& range)
{
    std::span<const std::uint8_t> piece;
    if (!view_piece(view, rva, piece) || size > piece.size())
        return false;
    range = piece.first(size);
    return true;
}

bool view_string(const ImageView& view, std::uint32_t rva, std::string_view& text)
{
    std::span<const std::uint8_t> piece;
    if (!view_piece(view, rva, piece))
        return false;
    // A string with no NUL inside its piece is refused; a leading NUL yields an empty text.
    for (std::size_t end = 0; end < piece.size(); end++) {
        if (piece[end] == 0) {
            text = {reinterpret_cast<const char*>(piece.data()), end};
            return true;
        }
    }
    return false;
}

ReadStatus visit_exports(const ImageView& view, ExportVisitor visit, void* context)
{
    ExportTable table;
    if (!read_export_table(view, table))
        return ReadStatus::damaged;
    for (std::uint32_t i = 0; i < table.name_count; i++) {
        std::string_view name;
        std::uint32_t rva = 0;
        // A damaged entry ends the walk as damaged even after earlier names were visited; a
        // visitor stopping early still yields ok.
        if (!export_entry(view, table, i, name, rva))
            return ReadStatus::damaged;
        if (!visit(context, name, rva, forwarded(table, rva)))
            break;
    }
    return ReadStatus::ok;
}

bool find_export(const ImageView& view, std::string_view name, std::uint32_t& rva)
{
    ExportTable table;
    if (!read_export_table(view, table))
        return false;
    for (std::uint32_t i = 0; i < table.name_count; i++) {
        std::string_view found;
        std::uint32_t found_rva = 0;
        if (!export_entry(view, table, i, found, found_rva))
            return false;
        // Names match byte for byte, case included, and the first match decides.
        if (found == name) {
            // A function outside the image is none.
            if (forwarded(table, found_rva) || found_rva == 0 || found_rva >= view.headers->size_of_image ||
                (view.mapped && found_rva >= view.bytes.size()))
                return false;
            rva = found_rva;
            return true;
        }
    }
    return false;
}

ReadStatus find_resource_type(const ImageView& view, std::uint16_t type, bool& found)
{
    found = false;
    const DataDirectory root = directory(*view.headers, resource_directory);
    if (root.rva == 0 || root.size == 0)
        return ReadStatus::ok;
    std::span<const std::uint8_t> head, entries;
    if (!view_range(view, root.rva, resource_header_size, head))
        return ReadStatus::damaged;
    // Named entries first, then numbered ones.
    const std::uint32_t count = std::uint32_t(load_u16(head, 12)) + load_u16(head, 14);
    // The header and all entries must lie in one piece; count is at most 131070, so the size stays
    // within 32 bits.
    if (!view_range(view, root.rva, resource_header_size + count * resource_entry_size, entries))
        return ReadStatus::damaged;
    for (std::uint32_t i = 0; i < count; i++) {
        const std::uint32_t key = load_u32(entries, resource_header_size + i * resource_entry_size);
        // A key with the high bit set names a string and never equals a number; the loop does not
        // stop at a match.
        if (!(key & resource_named) && key == type)
            found = true;
    }
    return ReadStatus::ok;
}

}  // namespace pe
