/*
 * Reads a 64-bit little-endian ELF file at fixed offsets through the le loaders, guarding each
 * read with le::inside against the span given. read_header fills the Header that every other
 * reader takes, so callers run it first. Program headers are read one at a time by read_segment:
 * has_interpreter scans them all, visit_dynamic_names finds PT_DYNAMIC with them, and
 * file_offset_of maps the string table's address to the file through the PT_LOAD ones. The dynamic
 * section is walked twice, first for its string table and then for its names. The two symbol
 * visitors share visit_symbols, which reads the first SHT_DYNSYM section with its linked string
 * table and keeps the symbols is_of_kind accepts.
 */
#include "elf_library.hpp"

#include "little_endian.hpp"

namespace elf {

namespace {

using le::inside;
using le::load_u16;
using le::load_u32;
using le::load_u64;

// e_machine sits at offsets 18 and 19, so 20 bytes are needed to read it. header_size is the whole
// 64-bit header.
constexpr std::size_t ident_and_machine = 20;
constexpr std::size_t header_size = 64;

// The only entry sizes read_header accepts; they are also the strides used to index the program
// and section header tables.
constexpr std::uint16_t program_header_size = 56;
constexpr std::uint16_t section_header_size = 64;
// A dynamic entry is an 8-byte tag followed by an 8-byte value.
constexpr std::size_t dynamic_entry_size = 16;
constexpr std::size_t symbol_size = 24;

constexpr std::uint32_t segment_load = 1;     // PT_LOAD
constexpr std::uint32_t segment_dynamic = 2;  // PT_DYNAMIC
constexpr std::uint32_t segment_interpreter = 3;  // PT_INTERP
constexpr std::uint32_t section_dynsym = 11;  // SHT_DYNSYM
constexpr std::uint64_t tag_strtab = 5;       // DT_STRTAB
constexpr std::uint64_t tag_strsz = 10;       // DT_STRSZ

// Only the program header fields this file uses: p_type at 0, p_offset at 8, p_vaddr at 16 and
// p_filesz at 32.
struct Segment {
    std::uint32_t type;
    std::uint64_t offset;
    std::uint64_t address;
    std::uint64_t file_size;
};

bool read_segment(std::span<const std::uint8_t> file, const Header& header, std::uint16_t i,
                  Segment& segment)
{
    // The index is widened before the multiply, so 65535 entries of 56 bytes cannot overflow 16
    // bits.
    std::uint64_t at = header.program_headers_at + std::uint64_t(i) * program_header_size;
    if (!inside(file, at, program_header_size))
        return false;
    segment.type = load_u32(file, at);
    segment.offset = load_u64(file, at + 8);
    segment.address = load_u64(file, at + 16);
    segment.file_size = load_u64(file, at + 32);
    return true;
}

// The file offset of the bytes at a virtual address, through the PT_LOAD
// segment whose file part holds it.
bool file_offset_of(std::span<const std::uint8_t> file, const Header& header,
                    std::uint64_t address, std::uint64_t& offset)
{
    for (std::uint16_t i = 0; i < header.program_header_count; i++) {
        Segment s;
        if (!read_segment(file, header, i, s))
            return false;
        // The difference is compared instead of adding address and size, so the test cannot wrap.
        // The first matching PT_LOAD wins. For example, a segment at address 0x1000 with 0x200
        // file bytes at offset 0x400 maps 0x1100 to 0x500. Addresses in the memory-only part past
        // p_filesz match nothing.
        if (s.type == segment_load && address >= s.address && address - s.address < s.file_size) {
            offset = s.offset + (address - s.address);
            // The offset is below s.offset only when the addition wrapped past 2^64.
            return offset >= s.offset;
        }
    }
    // Also reached when there are no program headers at all.
    return false;
}

// The NUL-terminated string at offset of a string table.
bool string_at(std::span<const std::uint8_t> table, std::uint64_t offset, std::string_view& text)
{
    // With an empty table, which is what visit_dynamic_names has when there is no DT_STRTAB, every
    // offset fails here.
    if (offset >= table.size())
        return false;
    // A string that runs to the table's end without a NUL fails, so text never reaches past the
    // table.
    for (std::size_t end = offset; end < table.size(); end++) {
        if (table[end] == 0) {
            text = {reinterpret_cast<const char*>(table.data() + offset), static_cast<std::size_t>(end - offset)};
            return true;
        }
    }
    return false;
}

}  // namespace

bool read_ident(std::span<const std::uint8_t> bytes, Ident& ident)
{
    // Reset first, so a failure leaves all fields zero, and a class of 0 then marks it for
    // callers.
    ident = Ident{};
    if (!inside(bytes, 0, ident_and_machine) || !has_elf_magic(bytes))
        return false;
    ident.elf_class = bytes[4];
    ident.data = bytes[5];
    const std::uint16_t machine = load_u16(bytes, 18);
    // load_u16 reads little-endian, so a big-endian file's bytes are swapped back. For example,
    // machine 62 stored as 00 3E reads as 0x3E00, and the swap gives 62.
    ident.machine = ident.data == data_big_endian ? static_cast<std::uint16_t>(machine << 8 | machine >> 8)
                                                  : machine;
    return true;
}

bool read_header(std::span<const std::uint8_t> file, Header& header)
{
    // A failure leaves a zeroed Header, whose counts of 0 make the other readers visit nothing.
    header = Header{};
    Ident ident;
    if (!read_ident(file, ident) || ident.elf_class != class_64 || ident.data != data_little_endian ||
        !inside(file, 0, header_size))
        return false;
    header.type = load_u16(file, 16);
    header.machine = ident.machine;
    header.program_headers_at = load_u64(file, 32);
    header.section_headers_at = load_u64(file, 40);
    header.program_header_size = load_u16(file, 54);
    header.program_header_count = load_u16(file, 56);
    header.section_header_size = load_u16(file, 58);
    header.section_header_count = load_u16(file, 60);
    // The entry size is only checked when the table has entries, so a file with no section headers
    // may carry any e_shentsize.
    if (header.program_header_count != 0 && header.program_header_size != program_header_size)
        return false;
    if (header.section_header_count != 0 && header.section_header_size != section_header_size)
        return false;
    return true;
}

ReadStatus has_interpreter(std::span<const std::uint8_t> file, const Header& header, bool& found)
{
    found = false;
    // Every header is read even after PT_INTERP is found, so a table cut short is reported damaged
    // rather than ok.
    for (std::uint16_t i = 0; i < header.program_header_count; i++) {
        Segment s;
        if (!read_segment(file, header, i, s))
            return ReadStatus::damaged;
        found = found || s.type == segment_interpreter;
    }
    return ReadStatus::ok;
}

ReadStatus visit_dynamic_names(std::span<const std::uint8_t> file, const Header& header,
                               NameVisitor visit, void* context)
{
    Segment dynamic{};
    bool found = false;
    // The loop stops at the first PT_DYNAMIC. If none is found, dynamic holds the last header
    // read, which is not used.
    for (std::uint16_t i = 0; i < header.program_header_count && !found; i++) {
        if (!read_segment(file, header, i, dynamic))
            return ReadStatus::damaged;
        found = dynamic.type == segment_dynamic;
    }
    if (!found)
        return ReadStatus::ok;
    if (!inside(file, dynamic.offset, dynamic.file_size))
        return ReadStatus::damaged;
    auto entries = file.subspan(dynamic.offset, dynamic.file_size);
    // A trailing partial entry is dropped by the integer division.
    std::size_t count = entries.size() / dynamic_entry_size;

    // The string table first: its entries may come after the names'.
    std::uint64_t strtab = 0, strsz = 0;
    bool has_strtab = false;
    for (std::size_t i = 0; i < count; i++) {
        std::uint64_t tag = load_u64(entries, i * dynamic_entry_size);
        std::uint64_t value = load_u64(entries, i * dynamic_entry_size + 8);
        // DT_NULL (tag 0) ends the section in both passes.
        if (tag == 0)
            break;
        if (tag == tag_strtab) {
            strtab = value;
            has_strtab = true;
        } else if (tag == tag_strsz) {
            strsz = value;
        }
    }
    std::span<const std::uint8_t> strings;
    if (has_strtab) {
        std::uint64_t offset = 0;
        // A missing DT_STRSZ leaves strsz at 0, so no name can then be read from the table.
        if (!file_offset_of(file, header, strtab, offset) || !inside(file, offset, strsz))
            return ReadStatus::damaged;
        strings = file.subspan(offset, strsz);
    }
    for (std::size_t i = 0; i < count; i++) {
        std::uint64_t tag = load_u64(entries, i * dynamic_entry_size);
        if (tag == 0)
            break;
        // Only DT_NEEDED and DT_SONAME entries reach the visitor, so visitors can treat every
        // other tag alike.
        if (tag != tag_needed && tag != tag_soname)
            continue;
        std::string_view name;
        if (!string_at(strings, load_u64(entries, i * dynamic_entry_size + 8), name))
            return ReadStatus::damaged;
        // A visitor's false ends the walk early but still reports ok.
        if (!visit(context, tag, name))
            break;
    }
    return ReadStatus::ok;
}

namespace {

enum class SymbolKind { exported_function, undefined };

bool is_of_kind(std::span<const std::uint8_t> symbols, std::size_t sym, SymbolKind kind)
{
    // st_info is at +4, st_other at +5 with visibility in its low two bits, and st_shndx at +6.
    // The caller's loop bound keeps all 24 bytes inside symbols.
    std::uint8_t info = symbols[sym + 4];
    std::uint8_t visibility = symbols[sym + 5] & 3;
    std::uint16_t section = load_u16(symbols, sym + 6);
    std::uint8_t binding = info >> 4, type = info & 0xF;
    // Binding 1 is global and 2 is weak; local symbols are never visited.
    if (binding != 1 && binding != 2)
        return false;
    // For undefined symbols any type counts; section 0 is SHN_UNDEF.
    if (kind == SymbolKind::undefined)
        return section == 0;
    // Type 2 is a function; visibility 0 is default and 3 is protected.
    return type == 2 && (visibility == 0 || visibility == 3) && section != 0;
}

ReadStatus visit_symbols(std::span<const std::uint8_t> file, const Header& header, SymbolKind kind,
                         NameVisitor visit, void* context)
{
    for (std::uint16_t i = 0; i < header.section_header_count; i++) {
        std::uint64_t at = header.section_headers_at + std::uint64_t(i) * section_header_size;
        if (!inside(file, at, section_header_size))
            return ReadStatus::damaged;
        if (load_u32(file, at + 4) != section_dynsym)
            continue;
        // sh_offset is at +24, sh_size at +32 and sh_link at +40. sh_link names the section that
        // holds the symbols' strings.
        std::uint64_t offset = load_u64(file, at + 24);
        std::uint64_t size = load_u64(file, at + 32);
        std::uint32_t link = load_u32(file, at + 40);
        std::uint64_t link_at = header.section_headers_at + std::uint64_t(link) * section_header_size;
        // link is checked against the count as well as the bytes, so it must name a header inside
        // the table.
        if (link >= header.section_header_count || !inside(file, link_at, section_header_size) ||
            !inside(file, offset, size))
            return ReadStatus::damaged;
        std::uint64_t strings_offset = load_u64(file, link_at + 24);
        std::uint64_t strings_size = load_u64(file, link_at + 32);
        if (!inside(file, strings_offset, strings_size))
            return ReadStatus::damaged;
        auto symbols = file.subspan(offset, size);
        auto strings = file.subspan(strings_offset, strings_size);
        // Symbol 0 is the undefined one.
        for (std::size_t s = 1; s < symbols.size() / symbol_size; s++) {
            std::size_t sym = s * symbol_size;
            if (!is_of_kind(symbols, sym, kind))
                continue;
            std::string_view name;
            // st_name is the first 4 bytes of a symbol: an offset into the linked string table.
            if (!string_at(strings, load_u32(symbols, sym), name))
                return ReadStatus::damaged;
            // A visitor's false stops the walk and reports ok.
            if (!visit(context, 0, name))
                return ReadStatus::ok;
        }
        // Only the first SHT_DYNSYM section is read.
        return ReadStatus::ok;
    }
    // A file with no dynamic symbol table has nothing to visit, which is ok.
    return ReadStatus::ok;
}

}  // namespace

ReadStatus visit_exported_functions(std::span<const std::uint8_t> file, const Header& header,
                                    NameVisitor visit, void* context)
{
    return visit_symbols(file, header, SymbolKind::exported_function, visit, context);
}

ReadStatus visit_undefined_symbols(std::span<const std::uint8_t> file, const Header& header,
                                   NameVisitor visit, void* context)
{
    return visit_symbols(file, header, SymbolKind::undefined, visit, context);
}

}  // namespace elf
