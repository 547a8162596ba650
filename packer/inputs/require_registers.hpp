// What the scans of requires in bytecode (require_scan.cpp for LuaJIT,
// require_scan_lua54.cpp for Lua 5.4) know of a function's registers as
// they read its code, and what they make of a call: the parts in which the
// two engines' code means the same. How an instruction is laid out and
// which registers it writes is each scan's own.
#pragma once

#include "found_require.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace require_registers {

// What a register is known to hold: the global require or pcall, the table
// of globals (_G, whose fields require and pcall are those globals), a
// constant string, a constant string followed by something computed.
enum class Holds : std::uint8_t { unknown, require, pcall, globals, string, prefix };

struct Value {
    Holds holds = Holds::unknown;
    std::string text;  // string: the string; prefix: its constant part
    bool operator==(const Value&) const = default;
};

// Both engines address at most 256 registers.
constexpr std::size_t register_count = 256;
using Registers = std::array<Value, register_count>;

// What two paths that meet agree on: into keeps it, the rest is unknown.
void merge(Registers& into, const Registers& from);

// The global of that name, as far as the scans follow it (require, pcall,
// _G); unknown for any other or none.
Value global(std::optional<std::string_view> name);

// A field of a table: of the globals, the global of that name.
Value field(const Value& table, std::optional<std::string_view> key);

// "a" .. "b" .. x of registers first to last: the constant strings that
// begin the range, then what follows them.
Value concatenation(const Registers& regs, std::size_t first, std::size_t last);

// A call of require with name as its argument (or of pcall with require
// and name), at line.
void note(const Value& name, std::uint32_t line, std::vector<FoundRequire>& found);

// The requires of a whole dump in the order of their lines; in the order
// found where lines are equal or absent.
void sort_by_line(std::vector<FoundRequire>& found);

}  // namespace require_registers
