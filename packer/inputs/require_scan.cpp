#include "require_scan.hpp"

#include "require_registers.hpp"

#include "../../payload/bytecode_dump.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string_view>

namespace {

using require_registers::Holds;
using require_registers::Registers;
using require_registers::Value;
using require_registers::register_count;

// The engine's instruction numbers (LuaJIT 2.1, lj_bc.h) of those read
// here: an instruction is the opcode in bits 0-7, A in bits 8-15, then
// either C in bits 16-23 and B in bits 24-31, or D in bits 16-31.
enum : std::uint32_t {
    op_istc = 12, op_isfc = 13,
    op_mov = 18, op_kpri = 43,  // MOV up to KPRI: unary, arithmetic, CAT, constants
    op_cat = 38, op_kstr = 39, op_knil = 44, op_uget = 45, op_uclo = 50,
    op_fnew = 51, op_tnew = 52, op_tdup = 53, op_gget = 54,
    op_tgetv = 56, op_tgets = 57, op_tgetr = 59,
    op_isf = 15,
    op_callm = 65, op_call = 66, op_callmt = 67, op_callt = 68,
    op_iterc = 69, op_itern = 70, op_varg = 71, op_isnext = 72,
    op_retm = 73, op_ret = 74, op_ret0 = 75, op_ret1 = 76,
    op_fori = 77, op_jfori = 78, op_forl = 79, op_iforl = 80, op_jforl = 81,
    op_iterl = 82, op_iiterl = 83, op_jiterl = 84, op_loop = 85, op_iloop = 86, op_jmp = 88,
};
constexpr std::uint32_t jump_bias = 0x8000;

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

// Tests that skip the jump behind them when their condition fails.
bool is_test(std::uint32_t op)
{
    return op <= op_isf;
}

// Whether the instruction after this one can run next.
bool falls_through(std::uint32_t op, std::uint32_t op_before)
{
    switch (op) {
    case op_jmp: case op_uclo: case op_isnext:
        return is_test(op_before);
    case op_callmt: case op_callt: case op_retm: case op_ret: case op_ret0: case op_ret1:
        return false;
    default:
        return true;
    }
}

// The registers an instruction may write, first to last; none when first
// is past last. Calls, iterators, varargs and loops write from A (an
// iterator loop from A-1) upwards.
struct Written {
    std::uint32_t first = 1, last = 0;
};

Written written(std::uint32_t ins)
{
    const std::uint32_t op = ins & 0xFF, a = ins >> 8 & 0xFF;
    if (op == op_istc || op == op_isfc || (op >= op_mov && op <= op_kpri) || op == op_uget ||
        (op >= op_fnew && op <= op_gget) || (op >= op_tgetv && op <= op_tgetr))
        return {a, a};
    if (op == op_knil)
        return {a, ins >> 16};
    if (op >= op_iterl && op <= op_jiterl)
        return {a > 0 ? a - 1 : 0, register_count - 1};
    if (op == op_callm || op == op_call || (op >= op_iterc && op <= op_varg) || (op >= op_fori && op <= op_jforl))
        return {a, register_count - 1};
    return {};
}

void forget(Registers& regs, Written w)
{
    for (std::uint32_t r = w.first; r <= w.last && r < register_count; r++)
        regs[r] = Value{};
}

// What each function's upvalues are known to hold, from where the function
// that makes it does so (FNEW); unknown for a function made nowhere.
using Upvalues = std::vector<Value>;

struct Scan {
    const payload::DumpPrototype& proto;
    bool two_slot_frames;  // GC64 frames: a call's arguments start at A+2
    const Upvalues& upvalues;
    std::vector<Upvalues>& inner_upvalues;  // of every function of the dump
    const std::vector<payload::DumpPrototype>& prototypes;
    Registers regs;
    std::vector<FoundRequire>& found;

    std::optional<std::string_view> string_constant(std::uint32_t d) const
    {
        return d < proto.strings.size() ? proto.strings[d] : std::nullopt;
    }

    // A call: of require with its first argument, or of pcall with
    // require and the name as its first two.
    void call(std::uint32_t ins, std::uint32_t line)
    {
        const std::uint32_t op = opcode(ins), a = field_a(ins);
        int fixed = op == op_call    ? int(field_c(ins)) - 1
                    : op == op_callm ? int(field_c(ins))
                    : op == op_callt ? int(field_d(ins)) - 1
                                     : int(field_d(ins));
        const std::size_t first_arg = a + 1 + (two_slot_frames ? 1 : 0);
        auto argument = [&](int k) -> Value {
            std::size_t r = first_arg + std::size_t(k);
            return k < fixed && r < register_count ? regs[r] : Value{};
        };
        if (regs[a].holds == Holds::require)
            require_registers::note(argument(0), line, found);
        else if (regs[a].holds == Holds::pcall && argument(0).holds == Holds::require)
            require_registers::note(argument(1), line, found);
    }

    // An inner function made: an upvalue that is a variable of this
    // function never assigned after its declaration holds, in the inner
    // function, what that variable holds here; one that is an upvalue of
    // this function (the engine marks only the first kind immutable) holds
    // what it holds here. A function made in two places keeps what both
    // agree on.
    void make_function(std::uint32_t d)
    {
        if (d >= proto.children.size() || !proto.children[d])
            return;
        const std::size_t child = *proto.children[d];
        const auto& refs = prototypes[child].upvalues;
        Upvalues values(refs.size());
        for (std::size_t i = 0; i < refs.size(); i++) {
            const std::uint16_t ref = refs[i];
            const std::size_t index = ref & payload::upvalue_index_mask;
            if ((ref & payload::upvalue_local) == 0)
                values[i] = index < upvalues.size() ? upvalues[index] : Value{};
            else if (ref & payload::upvalue_immutable)
                values[i] = index < register_count ? regs[index] : Value{};
        }
        Upvalues& into = inner_upvalues[child];
        if (into.empty()) {
            into = std::move(values);
            return;
        }
        for (std::size_t i = 0; i < into.size() && i < values.size(); i++) {
            if (!(into[i] == values[i]))
                into[i] = Value{};
        }
    }

    void step(std::uint32_t ins, std::uint32_t line)
    {
        const std::uint32_t op = opcode(ins), a = field_a(ins);
        switch (op) {
        case op_uget: {
            const std::uint32_t d = field_d(ins);
            regs[a] = d < upvalues.size() ? upvalues[d] : Value{};
            return;
        }
        case op_fnew:
            make_function(field_d(ins));
            break;
        case op_gget:
            regs[a] = require_registers::global(string_constant(field_d(ins)));
            return;
        case op_tgets:
            regs[a] = require_registers::field(regs[field_b(ins)], string_constant(field_c(ins)));
            return;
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
            regs[a] = require_registers::concatenation(regs, field_b(ins), field_c(ins));
            return;
        case op_call: case op_callm: case op_callt: case op_callmt:
            call(ins, line);
            break;
        default:
            break;
        }
        forget(regs, written(ins));
    }

    // Straight through the code. Where paths meet, a register keeps what
    // every path into it agrees on: forward jumps carry their registers to
    // their target; at the head of a loop, what the loop writes is unknown.
    void run()
    {
        const auto& code = proto.code;
        const std::size_t n = code.size();
        std::vector<std::unique_ptr<Registers>> carried(n);
        std::vector<std::size_t> loop_end(n, 0);
        std::vector<bool> loop_head(n, false);
        for (std::size_t i = 0; i < n; i++) {
            long long target = jump_target(code, i);
            if (target >= 0 && static_cast<std::size_t>(target) <= i) {
                loop_head[target] = true;
                loop_end[target] = std::max(loop_end[target], i);
            }
        }
        for (std::size_t i = 0; i < n; i++) {
            bool falls = i == 0 || falls_through(opcode(code[i - 1]), i >= 2 ? opcode(code[i - 2]) : op_jmp);
            if (!falls)
                regs = carried[i] ? *carried[i] : Registers{};
            else if (carried[i])
                require_registers::merge(regs, *carried[i]);
            carried[i].reset();
            if (loop_head[i]) {
                for (std::size_t k = i; k <= loop_end[i]; k++)
                    forget(regs, written(code[k]));
            }
            step(code[i], proto.lines.empty() ? 0 : proto.lines[i]);
            long long target = jump_target(code, i);
            if (target > static_cast<long long>(i)) {
                auto& into = carried[static_cast<std::size_t>(target)];
                if (into)
                    require_registers::merge(*into, regs);
                else
                    into = std::make_unique<Registers>(regs);
            }
        }
    }

    // The index of the instruction a jump goes to; -1 for no jump or one
    // out of the code.
    static long long jump_target(const std::vector<std::uint32_t>& code, std::size_t i)
    {
        if (!is_jump(opcode(code[i])))
            return -1;
        long long target = static_cast<long long>(i) + 1 + field_d(code[i]) - static_cast<long long>(jump_bias);
        return target >= 0 && target < static_cast<long long>(code.size()) ? target : -1;
    }
};

}  // namespace

ScanStatus find_requires(std::span<const std::uint8_t> dump, std::vector<FoundRequire>& found)
{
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
    // A function comes after the functions it makes: read from the last
    // (the main function) back, what a function's upvalues hold is known
    // before its code is read. What each finds is listed in the dump's
    // order.
    const std::size_t count = prototypes.size();
    std::vector<Upvalues> upvalues(count);
    std::vector<std::vector<FoundRequire>> found_in(count);
    for (std::size_t k = count; k-- > 0;) {
        Upvalues known = std::move(upvalues[k]);
        known.resize(prototypes[k].upvalues.size());
        Scan scan{prototypes[k], two_slot_frames, known, upvalues, prototypes, {}, found_in[k]};
        scan.run();
    }
    for (const auto& in_function : found_in)
        found.insert(found.end(), in_function.begin(), in_function.end());
    require_registers::sort_by_line(found);
    return ScanStatus::ok;
}
