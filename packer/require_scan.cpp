/*
 * Finds the require calls in a LuaJIT bytecode dump. The dump is split into prototypes, and each
 * prototype's instructions are walked in order while every register tracks what it may hold: the
 * global require or pcall, a constant string, or a string whose constant beginning is known. A
 * call through require, or pcall(require, name), records the name as constant, prefix or computed,
 * together with its line. At every jump target all registers are forgotten, and instructions that
 * write registers clear them. The findings of all prototypes are then ordered by line.
 */
#include "require_scan.hpp"

#include "../payload/bytecode_dump.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

namespace {

// The engine's instruction numbers (LuaJIT 2.1, lj_bc.h) of those read
// here: an instruction is the opcode in bits 0-7, A in bits 8-15, then
// either C in bits 16-23 and B in bits 24-31, or D in bits 16-31.
enum : std::uint32_t {
    op_istc = 12, op_isfc = 13,
    op_mov = 18, op_kpri = 43,  // MOV up to KPRI: unary, arithmetic, CAT, constants
    op_cat = 38, op_kstr = 39, op_knil = 44, op_uget = 45, op_uclo = 50,
    op_fnew = 51, op_tnew = 52, op_tdup = 53, op_gget = 54,
    op_tgetv = 56, op_tgetr = 59,
    op_callm = 65, op_call = 66, op_callmt = 67, op_callt = 68,
    op_iterc = 69, op_itern = 70, op_varg = 71, op_isnext = 72,
    op_fori = 77, op_jfori = 78, op_forl = 79, op_iforl = 80, op_jforl = 81,
    op_iterl = 82, op_iiterl = 83, op_jiterl = 84, op_loop = 85, op_iloop = 86, op_jmp = 88,
};
// A jump's D is biased: at i = 10 a D of 0x8003 lands on 10 + 1 + 3 = 14.
constexpr std::uint32_t jump_bias = 0x8000;
// A is 8 bits wide, so registers 0 to 255 cover every A; B, C and D are range-checked before being
// used as registers.
constexpr std::size_t register_count = 256;

std::uint32_t opcode(std::uint32_t ins) { return ins & 0xFF; }
std::uint32_t field_a(std::uint32_t ins) { return ins >> 8 & 0xFF; }
std::uint32_t field_b(std::uint32_t ins) { return ins >> 24; }
std::uint32_t field_c(std::uint32_t ins) { return ins >> 16 & 0xFF; }
std::uint32_t field_d(std::uint32_t ins) { return ins >> 16; }

bool is_jump(std::uint32_t op)
{
    switch (op) {
    case op_uclo: case op_isnext: case op_fori: case op_jfori: case op_forl: case op_iforl:
    case op_iterl: case op_iiterl: case op_loop: case op_iloop: case op_jmp:
        return true;
    default:
        return false;
    }
}

// Instructions that write register A alone.
bool writes_a(std::uint32_t op)
{
    return op == op_istc || op == op_isfc || (op >= op_mov && op <= op_kpri) || op == op_uget ||
           (op >= op_fnew && op <= op_gget) || (op >= op_tgetv && op <= op_tgetr);
}

// Instructions that write registers from A (or just below it) upwards:
// calls, iterators, varargs and loops.
bool writes_from_a(std::uint32_t op)
{
    return op == op_callm || op == op_call || (op >= op_iterc && op <= op_varg) ||
           (op >= op_fori && op <= op_jiterl);
}

// unknown is the default, so a cleared register never counts as require, pcall or a string.
enum class Holds : std::uint8_t { unknown, require, pcall, string, prefix };

struct Value {
    Holds holds = Holds::unknown;
    std::string text;  // string: the string; prefix: its constant part
};

struct Scan {
    const payload::DumpPrototype& proto;
    // Taken from the dump header's flags, it shifts which register holds argument 0.
    bool two_slot_frames;  // GC64 frames: a call's arguments start at A+2
    std::array<Value, register_count> regs;
    std::vector<FoundRequire>& found;

    void forget_from(std::size_t first)
    {
        for (std::size_t r = first; r < register_count; r++)
            regs[r] = Value{};
    }

    // An index past the string constants yields no string, so a malformed D never reads out of
    // range.
    std::optional<std::string_view> string_constant(std::uint32_t d) const
    {
        return d < proto.strings.size() ? proto.strings[d] : std::nullopt;
    }

    // "a" .. "b" .. x: the constant strings that begin the range, then
    // what follows them.
    Value concatenation(std::uint32_t first, std::uint32_t last) const
    {
        std::string text;
        std::uint32_t r = first;
        while (r <= last && regs[r].holds == Holds::string)
            text += regs[r++].text;
        if (r > last)
            return {Holds::string, text};
        if (regs[r].holds == Holds::prefix)
            return {Holds::prefix, text + regs[r].text};
        if (!text.empty())
            return {Holds::prefix, text};
        return {};
    }

    void note(const Value& name, std::uint32_t line)
    {
        switch (name.holds) {
        case Holds::string:
            found.push_back({RequireKind::constant, name.text, line});
            break;
        case Holds::prefix:
            found.push_back({RequireKind::prefix, name.text, line});
            break;
        default:
            found.push_back({RequireKind::computed, {}, line});
            break;
        }
    }

    // A call: of require with its first argument, or of pcall with
    // require and the name as its first two.
    void call(std::uint32_t ins, std::uint32_t line)
    {
        const std::uint32_t op = opcode(ins), a = field_a(ins);
        // fixed is the number of arguments before any multiple results. For CALL with C = 2 that
        // is one argument.
        int fixed = op == op_call    ? int(field_c(ins)) - 1
                    : op == op_callm ? int(field_c(ins))
                    : op == op_callt ? int(field_d(ins)) - 1
                                     : int(field_d(ins));
        const std::size_t first_arg = a + 1 + (two_slot_frames ? 1 : 0);
        auto argument = [&](int k) -> Value {
            std::size_t r = first_arg + std::size_t(k);
            // Arguments beyond fixed count as unknown, so a name coming from multiple results is
            // recorded as computed.
            return k < fixed && r < register_count ? regs[r] : Value{};
        };
        // For pcall(require, "m"), argument 0 is require and argument 1 is the name.
        if (regs[a].holds == Holds::require)
            note(argument(0), line);
        else if (regs[a].holds == Holds::pcall && argument(0).holds == Holds::require)
            note(argument(1), line);
    }

    void step(std::uint32_t ins, std::uint32_t line)
    {
        const std::uint32_t op = opcode(ins), a = field_a(ins);
        switch (op) {
        case op_gget: {
            auto name = string_constant(field_d(ins));
            // Only the global names "require" and "pcall" are marked; any other global read clears
            // the register.
            regs[a] = Value{name == "require" ? Holds::require : name == "pcall" ? Holds::pcall : Holds::unknown, {}};
            return;
        }
        case op_kstr: {
            auto text = string_constant(field_d(ins));
            regs[a] = text ? Value{Holds::string, std::string(*text)} : Value{};
            return;
        }
        case op_mov: {
            std::uint32_t d = field_d(ins);
            regs[a] = d < register_count ? regs[d] : Value{};
            return;
        }
        case op_cat:
            regs[a] = concatenation(field_b(ins), field_c(ins));
            return;
        case op_knil:
            // KNIL clears registers A through D, stopping at the last register.
            for (std::uint32_t r = a; r <= field_d(ins) && r < register_count; r++)
                regs[r] = Value{};
            return;
        case op_call: case op_callm: case op_callt: case op_callmt:
            call(ins, line);
            // break rather than return, so the call's results also clear the registers below.
            break;
        default:
            break;
        }
        if (writes_a(op))
            regs[a] = Value{};
        else if (writes_from_a(op))
            forget_from(a >= 3 ? a - 3 : 0);
    }

    void run()
    {
        const auto& code = proto.code;
        // One extra slot lets a target equal to code.size() be represented, but only targets
        // inside the code are marked.
        std::vector<bool> jumped_to(code.size() + 1, false);
        for (std::size_t i = 0; i < code.size(); i++) {
            if (!is_jump(opcode(code[i])))
                continue;
            long long target = static_cast<long long>(i) + 1 + field_d(code[i]) - jump_bias;
            if (target >= 0 && target < static_cast<long long>(code.size()))
                jumped_to[static_cast<std::size_t>(target)] = true;
        }
        for (std::size_t i = 0; i < code.size(); i++) {
            // Values reaching a jump target may come from another path, so nothing tracked before
            // it is trusted.
            if (jumped_to[i])
                forget_from(0);
            step(code[i], proto.lines.empty() ? 0 : proto.lines[i]);
        }
    }
};

}  // namespace

ScanStatus find_requires(std::span<const std::uint8_t> dump, std::vector<FoundRequire>& found)
{
    // found is cleared first, so a failed read leaves it empty.
    found.clear();
    payload::DumpHeader header;
    std::vector<payload::DumpPrototype> prototypes;
    switch (payload::read_dump_prototypes(dump, header, prototypes)) {
    case payload::DumpStatus::not_bytecode:
        return ScanStatus::not_bytecode;
    case payload::DumpStatus::malformed:
        return ScanStatus::malformed;
    case payload::DumpStatus::ok:
        break;
    }
    const bool two_slot_frames = (header.flags & payload::dump_gc64) != 0;
    for (const auto& proto : prototypes) {
        // Each prototype starts with every register unknown, and all of them append to the same
        // found.
        Scan scan{proto, two_slot_frames, {}, found};
        scan.run();
    }
    // The sort is stable, so findings on one line keep their prototype and instruction order.
    std::stable_sort(found.begin(), found.end(),
                     [](const FoundRequire& x, const FoundRequire& y) { return x.line < y.line; });
    return ScanStatus::ok;
}
