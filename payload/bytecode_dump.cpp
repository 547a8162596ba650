#include "bytecode_dump.hpp"

namespace payload {

namespace {

constexpr std::uint8_t signature[] = {0x1B, 0x4C, 0x4A};
// Flags of up to 32 bits take at most 5 bytes.
constexpr std::size_t max_leb128_bytes = 5;

bool read_leb128(std::span<const std::uint8_t> bytes, std::uint32_t& value)
{
    value = 0;
    for (std::size_t i = 0; i < bytes.size() && i < max_leb128_bytes; i++) {
        value |= std::uint32_t(bytes[i] & 0x7F) << (7 * i);
        if ((bytes[i] & 0x80) == 0)
            return true;
    }
    return false;
}

// Type codes of a function's constants and of a constant table's entries;
// a code past the string code is a string of that many more bytes.
enum : std::uint32_t { kgc_child, kgc_table, kgc_i64, kgc_u64, kgc_complex, kgc_string };
enum : std::uint32_t { ktab_nil, ktab_false, ktab_true, ktab_int, ktab_num, ktab_string };

// A cursor over the bytes of a dump; every read checks what is left and
// fails for good once one does not fit.
struct Reader {
    std::span<const std::uint8_t> bytes;
    std::size_t at = 0;
    bool failed = false;

    bool has(std::size_t count) const { return !failed && count <= bytes.size() - at; }

    std::uint32_t byte()
    {
        if (!has(1)) {
            failed = true;
            return 0;
        }
        return bytes[at++];
    }

    // An unsigned LEB128 number of up to 32 bits (the engine's numbers
    // that carry a 33rd bit keep the same byte structure).
    std::uint32_t uleb128()
    {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < max_leb128_bytes; i++) {
            std::uint32_t b = byte();
            if (failed)
                return 0;
            value |= (b & 0x7F) << (7 * i);
            if ((b & 0x80) == 0)
                return value;
        }
        failed = true;
        return 0;
    }

    std::span<const std::uint8_t> block(std::size_t count)
    {
        if (!has(count)) {
            failed = true;
            return {};
        }
        auto part = bytes.subspan(at, count);
        at += count;
        return part;
    }
};

std::uint32_t load(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t width, bool big_endian)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < width; i++) {
        std::size_t k = big_endian ? i : width - 1 - i;
        value = value << 8 | bytes[at + k];
    }
    return value;
}

void skip_table_value(Reader& r)
{
    std::uint32_t type = r.uleb128();
    if (type >= ktab_string) {
        r.block(type - ktab_string);
    } else if (type == ktab_int) {
        r.uleb128();
    } else if (type == ktab_num) {
        r.uleb128();
        r.uleb128();
    }
}

void skip_table(Reader& r)
{
    std::uint32_t array_size = r.uleb128();
    std::uint32_t hash_size = r.uleb128();
    for (std::uint32_t i = 0; i < array_size && !r.failed; i++)
        skip_table_value(r);
    for (std::uint32_t i = 0; i < hash_size && !r.failed; i++) {
        skip_table_value(r);
        skip_table_value(r);
    }
}

// The constants are dumped from the last index an instruction names them
// by down to 0.
// An inner function is the last one read that no constant has taken yet,
// as the engine's reader takes them from its stack: made is that stack.
void read_constants(Reader& r, std::uint32_t count, DumpPrototype& proto, std::vector<std::size_t>& made)
{
    proto.strings.assign(count, std::nullopt);
    proto.children.assign(count, std::nullopt);
    for (std::uint32_t i = 0; i < count && !r.failed; i++) {
        std::uint32_t type = r.uleb128();
        if (type == kgc_child) {
            if (made.empty()) {
                r.failed = true;
                return;
            }
            proto.children[count - 1 - i] = made.back();
            made.pop_back();
        } else if (type >= kgc_string) {
            auto text = r.block(type - kgc_string);
            if (!r.failed)
                proto.strings[count - 1 - i] =
                    std::string_view(reinterpret_cast<const char*>(text.data()), text.size());
        } else if (type == kgc_table) {
            skip_table(r);
        } else if (type == kgc_i64 || type == kgc_u64) {
            r.uleb128();
            r.uleb128();
        } else if (type == kgc_complex) {
            for (int k = 0; k < 4; k++)
                r.uleb128();
        }
    }
}

void skip_numbers(Reader& r, std::uint32_t count)
{
    for (std::uint32_t i = 0; i < count && !r.failed; i++) {
        bool is_float = r.has(1) && (r.bytes[r.at] & 1) != 0;
        r.uleb128();
        if (is_float)
            r.uleb128();
    }
}

// The line of each instruction: the first line plus a delta of 1, 2 or 4
// bytes, wide enough for the function's count of lines. Left empty when the
// debug information is too short to hold them.
void read_lines(std::span<const std::uint8_t> debug, std::uint32_t first_line, std::uint32_t line_count,
                bool big_endian, DumpPrototype& proto)
{
    std::size_t width = line_count < 256 ? 1 : line_count < 65536 ? 2 : 4;
    std::size_t count = proto.code.size();
    if (count > debug.size() / width)
        return;
    proto.lines.resize(count);
    for (std::size_t i = 0; i < count; i++)
        proto.lines[i] = first_line + load(debug, i * width, width, big_endian);
}

bool read_prototype(std::span<const std::uint8_t> bytes, std::uint32_t flags, DumpPrototype& proto,
                    std::vector<std::size_t>& made)
{
    Reader r{bytes};
    const bool big_endian = (flags & dump_big_endian) != 0;
    r.byte();  // flags
    r.byte();  // parameters
    r.byte();  // frame size
    std::uint32_t upvalue_count = r.byte();
    std::uint32_t constant_count = r.uleb128();
    std::uint32_t number_count = r.uleb128();
    std::uint32_t code_count = r.uleb128();
    std::uint32_t debug_size = 0, first_line = 0, line_count = 0;
    if ((flags & dump_stripped) == 0) {
        debug_size = r.uleb128();
        if (debug_size != 0) {
            first_line = r.uleb128();
            line_count = r.uleb128();
        }
    }
    if (r.failed || code_count > (bytes.size() - r.at) / 4)
        return false;
    auto code = r.block(std::size_t(code_count) * 4);
    proto.code.resize(code_count);
    for (std::uint32_t i = 0; i < code_count; i++)
        proto.code[i] = load(code, std::size_t(i) * 4, 4, big_endian);
    auto upvalues = r.block(std::size_t(upvalue_count) * 2);
    if (r.failed || constant_count > bytes.size() - r.at)
        return false;  // each constant takes a byte at least
    proto.upvalues.resize(upvalue_count);
    for (std::uint32_t i = 0; i < upvalue_count; i++)
        proto.upvalues[i] = static_cast<std::uint16_t>(load(upvalues, std::size_t(i) * 2, 2, big_endian));
    read_constants(r, constant_count, proto, made);
    skip_numbers(r, number_count);
    auto debug = r.block(debug_size);
    if (r.failed || r.at != bytes.size())
        return false;
    if (debug_size != 0)
        read_lines(debug, first_line, line_count, big_endian, proto);
    return true;
}

}  // namespace

DumpStatus read_dump_prototypes(std::span<const std::uint8_t> bytes, DumpHeader& header,
                                std::vector<DumpPrototype>& prototypes)
{
    prototypes.clear();
    header = read_dump_header(bytes);
    if (header.kind == DumpKind::text)
        return DumpStatus::not_bytecode;
    if (header.kind != DumpKind::bytecode || header.version != 2)
        return DumpStatus::malformed;
    Reader r{bytes, 4};
    r.uleb128();  // the flags, read above
    if ((header.flags & dump_stripped) == 0)
        r.block(r.uleb128());  // the chunk name
    std::vector<std::size_t> made;  // functions no constant has taken yet
    while (!r.failed) {
        std::uint32_t length = r.uleb128();
        if (r.failed)
            break;
        if (length == 0) {
            if (r.at == bytes.size())
                return DumpStatus::ok;
            break;  // bytes behind the end
        }
        auto body = r.block(length);
        if (r.failed)
            break;
        prototypes.emplace_back();
        if (!read_prototype(body, header.flags, prototypes.back(), made))
            break;
        made.push_back(prototypes.size() - 1);
    }
    prototypes.clear();
    return DumpStatus::malformed;
}

DumpHeader read_dump_header(std::span<const std::uint8_t> bytes)
{
    DumpHeader header;
    if (bytes.empty() || bytes[0] != signature[0])
        return header;
    header.kind = DumpKind::malformed;
    if (bytes.size() < sizeof signature + 2 || bytes[1] != signature[1] || bytes[2] != signature[2])
        return header;
    header.version = bytes[3];
    if (!read_leb128(bytes.subspan(4), header.flags))
        return header;
    header.kind = DumpKind::bytecode;
    return header;
}

}  // namespace payload
