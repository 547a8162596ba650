/*
 * Lists the requires of a Lua 5.4 dump in two passes. DumpReader walks the bytes with checked
 * reads. read_head checks the fixed head, and read_function recursively reads each function into a
 * Function, listing every function before the ones nested in it. A Function holds its code,
 * constants, upvalue names and line information; constants that are not strings are kept as
 * nullopt, so indices stay those of the code. scan_function then reads each function's code once
 * in order: step updates a Registers array and notes calls, forward_target hands a copy of the
 * registers to a later instruction where paths merge, and loop_heads marks where all registers are
 * cleared. lines_of gives each instruction its line, and sort_by_line orders what all the
 * functions found.
 */
#include "require_scan_lua54.hpp"

#include "require_registers.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace {

using require_registers::Holds;
using require_registers::Registers;
using require_registers::Value;

// The bytes of a dump, read front to back; every read is checked.
class DumpReader {
public:
    // bytes is a view that is not copied, and the views that string hands out point into it, so
    // the dump must outlive every Function read from it.
    explicit DumpReader(std::span<const std::uint8_t> bytes) : bytes(bytes) {}

    bool byte(std::uint8_t& value)
    {
        // On failure at does not move and value is left as it was.
        if (at >= bytes.size())
            return false;
        value = bytes[at++];
        return true;
    }

    bool skip(std::size_t count)
    {
        // at never passes bytes.size(), so the subtraction cannot wrap; a count too large, such as
        // SIZE_MAX, fails instead of moving at.
        if (count > bytes.size() - at)
            return false;
        at += count;
        return true;
    }

    // 5.4's sizes and counts: 7 bits a byte, most significant first, the
    // last byte with its top bit set.
    bool size(std::size_t& value)
    {
        value = 0;
        std::uint8_t b = 0;
        do {
            // The check before each shift keeps the next seven bits from pushing bits out of
            // value, so a size too long for size_t fails rather than wrapping. Example: the bytes
            // 0x01 0x85 give 1, then 1 << 7 | 5 = 133, and the loop stops at the top bit of 0x85.
            if (!byte(b) || value > (SIZE_MAX >> 7))
                return false;
            value = value << 7 | (b & 0x7F);
        } while ((b & 0x80) == 0);
        return true;
    }

    // A string: its size plus one, 0 for none.
    bool string(std::optional<std::string_view>& value)
    {
        std::size_t n = 0;
        if (!size(n))
            return false;
        value.reset();
        // A size of 0 is no string (value stays nullopt), while 1 is a present, empty string.
        if (n == 0)
            return true;
        // n - 1 is the length, checked against what is left before the view into the dump is made.
        if (n - 1 > bytes.size() - at)
            return false;
        value = std::string_view(reinterpret_cast<const char*>(bytes.data() + at), n - 1);
        at += n - 1;
        return true;
    }

    bool word(std::uint32_t& value)
    {
        // The four bytes are read least significant first.
        if (4 > bytes.size() - at)
            return false;
        value = std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 | std::uint32_t(bytes[at + 2]) << 16 |
                std::uint32_t(bytes[at + 3]) << 24;
        at += 4;
        return true;
    }

    // find_requires_lua54 takes a dump with bytes left after the main function as malformed.
    bool at_end() const { return at == bytes.size(); }

private:
    std::span<const std::uint8_t> bytes;
    std::size_t at = 0;
};

// One function of the dump, as far as the scan needs it. strings has one entry per constant, so a
// constant index from the code finds its string or nullopt. upvalue_names has one entry per
// upvalue, filled from the debug information where present.
struct Function {
    std::uint32_t line_defined = 0;
    std::vector<std::uint32_t> code;
    std::vector<std::optional<std::string_view>> strings;  // the string constants
    std::vector<std::optional<std::string_view>> upvalue_names;
    std::vector<std::int8_t> line_deltas;
    std::vector<std::pair<std::size_t, std::uint32_t>> absolute_lines;  // pc, line
};

// Constant tags (lobject.h): nil, false, true, integer, float, short and long strings.
enum : std::uint8_t { tag_nil = 0x00, tag_false = 0x01, tag_true = 0x11, tag_integer = 0x03, tag_float = 0x13,
                      tag_short_string = 0x04, tag_long_string = 0x14 };

// Every constant gets an entry in f.strings, nullopt for nil, booleans and numbers, so entry k is
// constant k. A string constant with size 0, an unknown tag or a short read fails the whole dump.
bool read_constants(DumpReader& r, Function& f)
{
    std::size_t count = 0;
    if (!r.size(count))
        return false;
    for (std::size_t i = 0; i < count; i++) {
        std::uint8_t tag = 0;
        if (!r.byte(tag))
            return false;
        std::optional<std::string_view> text;
        switch (tag) {
        case tag_nil: case tag_false: case tag_true:
            break;
        case tag_integer: case tag_float:
            if (!r.skip(8))
                return false;
            break;
        case tag_short_string: case tag_long_string:
            if (!r.string(text) || !text)
                return false;
            break;
        default:
            return false;
        }
        f.strings.push_back(text);
    }
    return true;
}

bool read_function(DumpReader& r, std::vector<Function>& functions, int depth);

// Reads the debug lists in dump order: one signed byte per instruction, the (pc, line) pairs, the
// local variables (read only to pass over them) and the upvalue names. Counts of 0 leave
// line_deltas empty and every upvalue name nullopt.
bool read_debug(DumpReader& r, Function& f)
{
    std::size_t count = 0;
    if (!r.size(count))
        return false;
    for (std::size_t i = 0; i < count; i++) {
        std::uint8_t delta = 0;
        if (!r.byte(delta))
            return false;
        f.line_deltas.push_back(static_cast<std::int8_t>(delta));
    }
    if (!r.size(count))
        return false;
    for (std::size_t i = 0; i < count; i++) {
        std::size_t pc = 0, line = 0;
        if (!r.size(pc) || !r.size(line))
            return false;
        f.absolute_lines.emplace_back(pc, static_cast<std::uint32_t>(line));
    }
    if (!r.size(count))
        return false;
    for (std::size_t i = 0; i < count; i++) {
        std::optional<std::string_view> name;
        std::size_t start = 0, end = 0;
        if (!r.string(name) || !r.size(start) || !r.size(end))
            return false;
    }
    if (!r.size(count))
        return false;
    for (std::size_t i = 0; i < count; i++) {
        std::optional<std::string_view> name;
        if (!r.string(name))
            return false;
        // upvalue_names was sized by read_function from the upvalue count; names beyond it are
        // read and dropped.
        if (i < f.upvalue_names.size())
            f.upvalue_names[i] = name;
    }
    return true;
}

bool read_function(DumpReader& r, std::vector<Function>& functions, int depth)
{
    // Bounds the recursion on nested functions: a dump nesting deeper than 200 is malformed rather
    // than exhausting the stack.
    if (depth > 200)
        return false;
    Function f;
    std::optional<std::string_view> source;
    std::size_t line = 0, last_line = 0, count = 0;
    // The source name and the last line are read only to pass over them; the three skipped bytes
    // are the parameter count, the vararg flag and the stack size of a 5.4 function.
    if (!r.string(source) || !r.size(line) || !r.size(last_line) || !r.skip(3) || !r.size(count))
        return false;
    f.line_defined = static_cast<std::uint32_t>(line);
    for (std::size_t i = 0; i < count; i++) {
        std::uint32_t ins = 0;
        if (!r.word(ins))
            return false;
        f.code.push_back(ins);
    }
    // Each upvalue takes three bytes; a count whose product would overflow asks to skip SIZE_MAX,
    // which fails.
    if (!read_constants(r, f) || !r.size(count) || !r.skip(count > SIZE_MAX / 3 ? SIZE_MAX : count * 3))
        return false;
    // count is still the upvalue count here, before it is reused for the nested functions.
    f.upvalue_names.resize(count);
    if (!r.size(count))
        return false;
    std::vector<Function> inner;
    for (std::size_t i = 0; i < count; i++)
        if (!read_function(r, inner, depth + 1))
            return false;
    if (!read_debug(r, f))
        return false;
    // f goes ahead of the functions nested in it, so functions lists them depth first with each
    // parent before its children, and the main function at index 0.
    functions.push_back(std::move(f));
    for (auto& g : inner)
        functions.push_back(std::move(g));
    return true;
}

// The head lua_dump writes (ldump.c): signature, version 5.4, format 0,
// LUAC_DATA, the sizes of an instruction, an integer and a float, then
// LUAC_INT and LUAC_NUM, and the main function's upvalue count.
bool read_head(DumpReader& r)
{
    // A dump made with other sizes of instruction, integer or float fails at the last three of
    // these bytes.
    static constexpr std::uint8_t head[] = {0x1B, 'L', 'u', 'a', 0x54, 0x00, 0x19, 0x93, '\r', '\n', 0x1A, '\n',
                                            4, 8, 8};
    for (std::uint8_t expected : head) {
        std::uint8_t b = 0;
        if (!r.byte(b) || b != expected)
            return false;
    }
    return r.skip(8 + 8 + 1);
}

// The instructions read here (lopcodes.h of 5.4): the opcode in bits 0-6,
// A in 7-14, k in 15, B in 16-23, C in 24-31; Bx in 15-31, sJ in 7-31.
enum : std::uint32_t {
    op_move = 0, op_loadk = 3, op_lfalseskip = 6, op_loadnil = 8, op_gettabup = 11, op_self = 20,
    op_concat = 53, op_jmp = 56, op_eq = 57, op_testset = 67, op_call = 68, op_tailcall = 69,
    op_return = 70, op_return0 = 71, op_return1 = 72, op_getfield = 14, op_setupval = 10,
    op_settabup = 15, op_settable = 16, op_seti = 17, op_setfield = 18, op_mmbin = 46, op_mmbini = 47,
    op_mmbink = 48, op_close = 54, op_tbc = 55, op_test = 66, op_setlist = 78, op_varargprep = 81,
    op_extraarg = 82,
    op_forloop = 73, op_forprep = 74, op_tforprep = 75, op_tforcall = 76, op_tforloop = 77, op_vararg = 80,
};

std::uint32_t opcode(std::uint32_t ins) { return ins & 0x7F; }
std::uint32_t field_a(std::uint32_t ins) { return ins >> 7 & 0xFF; }
std::uint32_t field_b(std::uint32_t ins) { return ins >> 16 & 0xFF; }
std::uint32_t field_c(std::uint32_t ins) { return ins >> 24; }
std::uint32_t field_bx(std::uint32_t ins) { return ins >> 15; }
// sJ is stored with an offset of 2^24 - 1: 0xFFFFFF in bits 7-31 means 0, and one more means 1.
std::int64_t field_sj(std::uint32_t ins) { return std::int64_t(ins >> 7) - ((1 << 24) - 1); }

// Where an instruction may go besides the next one: a forward jump's
// target, or nothing. Backward jumps (loops) are loop_heads'.
std::int64_t forward_target(std::size_t pc, std::uint32_t ins)
{
    // Example: a JMP at pc 10 with sJ 3 targets 14. FORPREP goes past its FORLOOP to next + 1 +
    // Bx, and TFORPREP straight to its TFORCALL at next + Bx.
    std::int64_t next = std::int64_t(pc) + 1;
    switch (opcode(ins)) {
    case op_jmp:
        return field_sj(ins) > 0 ? next + field_sj(ins) : -1;
    case op_forprep:
        return next + 1 + field_bx(ins);
    case op_tforprep:
        return next + field_bx(ins);
    default:
        // A test, and LFALSESKIP, skip the instruction after them.
        if ((opcode(ins) >= op_eq && opcode(ins) <= op_testset) || opcode(ins) == op_lfalseskip)
            return next + 1;
        return -1;
    }
}

// The heads of loops: what a loop writes is unknown there.
std::vector<bool> loop_heads(const Function& f)
{
    // One slot past the end lets a target equal to the code size be marked. A JMP with sJ 0 also
    // counts, marking the instruction right after it.
    std::vector<bool> heads(f.code.size() + 1, false);
    for (std::size_t pc = 0; pc < f.code.size(); pc++) {
        std::uint32_t ins = f.code[pc];
        std::int64_t to = -1;
        // Example: a FORLOOP at pc 20 with Bx 5 marks pc 16.
        if (opcode(ins) == op_jmp && field_sj(ins) <= 0)
            to = std::int64_t(pc) + 1 + field_sj(ins);
        else if (opcode(ins) == op_forloop || opcode(ins) == op_tforloop)
            to = std::int64_t(pc) + 1 - field_bx(ins);
        if (to >= 0 && to < std::int64_t(heads.size()))
            heads[static_cast<std::size_t>(to)] = true;
    }
    return heads;
}

// Whether the instruction after this one can run next.
bool falls_through(std::uint32_t ins)
{
    switch (opcode(ins)) {
    case op_jmp: case op_return: case op_return0: case op_return1:
        return false;
    default:
        return true;
    }
}

std::vector<std::uint32_t> lines_of(const Function& f)
{
    std::vector<std::uint32_t> lines(f.code.size(), 0);
    if (f.line_deltas.size() != f.code.size())
        return lines;
    std::int64_t line = f.line_defined;
    std::size_t next_absolute = 0;
    for (std::size_t pc = 0; pc < f.code.size(); pc++) {
        // -128 marks an instruction whose line is given absolutely. The pairs are searched in pc
        // order from where the last search stopped, and a marker without a pair keeps the line as
        // it was.
        if (f.line_deltas[pc] == -128) {
            while (next_absolute < f.absolute_lines.size() && f.absolute_lines[next_absolute].first < pc)
                next_absolute++;
            if (next_absolute < f.absolute_lines.size() && f.absolute_lines[next_absolute].first == pc)
                line = f.absolute_lines[next_absolute].second;
        } else {
            line += f.line_deltas[pc];
        }
        // A line that the deltas take to 0 or below is stored as 0.
        lines[pc] = line > 0 ? static_cast<std::uint32_t>(line) : 0;
    }
    return lines;
}

std::optional<std::string_view> string_constant(const Function& f, std::size_t k)
{
    return k < f.strings.size() ? f.strings[k] : std::nullopt;
}

// A field of the upvalue _ENV: a global.
Value global_named(const Function& f, std::uint32_t upvalue, std::uint32_t key)
{
    // Without upvalue names no upvalue is _ENV, so no global, and no require, is recognised in
    // that function.
    auto env = upvalue < f.upvalue_names.size() ? f.upvalue_names[upvalue] : std::nullopt;
    if (env != std::string_view("_ENV"))
        return {};
    return require_registers::global(string_constant(f, key));
}

// Whether an instruction not read above writes R[A]: not the stores,
// jumps, tests, returns and the like, whose A is no register written (or
// no register at all).
bool writes_a(std::uint32_t op)
{
    // The opcodes from EQ up to TEST are tests that write nothing. TESTSET, just after them, and
    // every opcode outside the list count as writing R[A].
    switch (op) {
    case op_setupval: case op_settabup: case op_settable: case op_seti: case op_setfield:
    case op_mmbin: case op_mmbini: case op_mmbink: case op_close: case op_tbc: case op_jmp:
    case op_return: case op_return0: case op_return1: case op_setlist: case op_varargprep: case op_extraarg:
        return false;
    default:
        return op < op_eq || op > op_test;
    }
}

// One instruction's effect on the registers, and the requires it makes.
void step(const Function& f, std::uint32_t ins, std::uint32_t line, Registers& registers,
          std::vector<FoundRequire>& found)
{
    std::uint32_t a = field_a(ins);
    switch (opcode(ins)) {
    case op_move:
        // B is at most 255, inside the 256 registers, so MOVE needs no bounds check.
        registers[a] = registers[field_b(ins)];
        break;
    case op_loadk: {
        auto text = string_constant(f, field_bx(ins));
        registers[a] = text ? Value{Holds::string, std::string(*text)} : Value{};
        break;
    }
    case op_gettabup:
        registers[a] = global_named(f, field_b(ins), field_c(ins));
        break;
    case op_getfield:
        registers[a] = require_registers::field(registers[field_b(ins)], string_constant(f, field_c(ins)));
        break;
    case op_concat:
        // R[A] .. ... .. R[A+B-1]; B is at least 2 in code 5.4 writes.
        registers[a] = field_b(ins) == 0 ? Value{Holds::string, {}}
                                         : require_registers::concatenation(registers, a, a + field_b(ins) - 1);
        break;
    case op_loadnil:
        // LOADNIL clears B + 1 registers, from A to A + B.
        for (std::uint32_t r = a; r <= a + field_b(ins) && r < registers.size(); r++)
            registers[r] = {};
        break;
    case op_self:
        registers[a] = {};
        // The mask keeps A + 1 inside the array when A is 255.
        registers[(a + 1) & 0xFF] = {};
        break;
    case op_vararg: case op_tforcall:
        for (std::uint32_t r = a; r < registers.size(); r++)
            registers[r] = {};
        break;
    case op_call: case op_tailcall: {
        // B is the argument count plus one, 0 when the arguments run to the top of the stack.
        // require is noted even with no known argument (B 0 or 1), with an unknown name. pcall
        // needs require as its first argument and, unless B is 0, a second one to take the name
        // from.
        std::uint32_t b = field_b(ins);
        const Value callee = registers[a];
        if (callee.holds == Holds::require)
            require_registers::note(b >= 2 ? registers[(a + 1) & 0xFF] : Value{}, line, found);
        else if (callee.holds == Holds::pcall && (b == 0 || b >= 3) && registers[(a + 1) & 0xFF].holds == Holds::require)
            require_registers::note(b == 0 ? Value{} : registers[(a + 2) & 0xFF], line, found);
        // The call's results and whatever the callee leaves are unknown, from A upwards.
        for (std::uint32_t r = a; r < registers.size(); r++)
            registers[r] = {};
        break;
    }
    case op_forprep: case op_forloop: case op_tforprep: case op_tforloop:
        // A for loop keeps its state in four registers from A.
        for (std::uint32_t r = a; r < a + 4 && r < registers.size(); r++)
            registers[r] = {};
        break;
    default:
        if (writes_a(opcode(ins)))
            registers[a] = {};
        break;
    }
}

// The code read in order; a forward jump's target gets what the paths
// into it agree on, a loop's head nothing.
void scan_function(const Function& f, std::vector<FoundRequire>& found)
{
    const auto heads = loop_heads(f);
    const auto lines = lines_of(f);
    // pending is indexed by target pc, one past the code included; each forward jump merges into
    // its target's entry before that target is read.
    std::vector<std::optional<Registers>> pending(f.code.size() + 1);
    Registers registers{};
    // reached tells whether the previous instruction can fall through to this one; at pc 0 it is
    // true.
    bool reached = true;
    for (std::size_t pc = 0; pc < f.code.size(); pc++) {
        if (pending[pc]) {
            if (reached)
                require_registers::merge(registers, *pending[pc]);
            else
                registers = *pending[pc];
            pending[pc].reset();
        } else if (!reached) {
            registers.fill({});
        }
        // A loop head is cleared after any merge, so nothing known before the loop survives into
        // it.
        if (heads[pc])
            registers.fill({});
        std::uint32_t ins = f.code[pc];
        step(f, ins, lines[pc], registers, found);
        // The registers carried are those after step, so a FORPREP's cleared loop registers reach
        // the instruction after the loop.
        std::int64_t to = forward_target(pc, ins);
        if (to > std::int64_t(pc) && to <= std::int64_t(f.code.size())) {
            auto& into = pending[static_cast<std::size_t>(to)];
            if (into)
                require_registers::merge(*into, registers);
            else
                into = registers;
        }
        reached = falls_through(ins);
    }
}

}  // namespace

ScanStatus find_requires_lua54(std::span<const std::uint8_t> dump, std::vector<FoundRequire>& found)
{
    // found is emptied first, so it stays empty on any failure.
    found.clear();
    // Anything not starting with the escape byte, such as source text, is not bytecode. A dump
    // that starts with it but does not read whole, with nothing left over, is malformed.
    if (dump.empty() || dump[0] != 0x1B)
        return ScanStatus::not_bytecode;
    DumpReader r(dump);
    std::vector<Function> functions;
    if (!read_head(r) || !read_function(r, functions, 0) || !r.at_end())
        return ScanStatus::malformed;
    // Functions are scanned in dump order, main first; sort_by_line keeps that order among equal
    // lines.
    for (const auto& f : functions)
        scan_function(f, found);
    require_registers::sort_by_line(found);
    return ScanStatus::ok;
}
