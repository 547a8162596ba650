// The head of a LuaJIT bytecode dump, as an inflated chunk begins: the
// signature 1B 4C 4A, the format version, then the flags as an unsigned
// LEB128 number. The engine's loader takes bytes that begin with 1B as a
// dump and any other bytes as source text.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace payload {

// Flags of a dump.
constexpr std::uint32_t dump_big_endian = 0x01;
constexpr std::uint32_t dump_stripped = 0x02;
constexpr std::uint32_t dump_ffi = 0x04;
// Made by an engine with GC64 frames; without it, the 32-bit frame layout.
constexpr std::uint32_t dump_gc64 = 0x08;

enum class DumpKind { text, bytecode, malformed };

struct DumpHeader {
    DumpKind kind = DumpKind::text;
    std::uint32_t version = 0;
    std::uint32_t flags = 0;
};

// Reads the head of an inflated chunk. malformed: it begins with 1B, but
// not with a whole dump head.
DumpHeader read_dump_header(std::span<const std::uint8_t> bytes);

// One function of a dump, as much of it as a reader of its code needs.
struct DumpPrototype {
    // The instructions after the function header, in the host's order.
    std::vector<std::uint32_t> code;
    // The string constants, at the index an instruction's D operand names
    // them by; other constants (tables, functions, 64-bit integers) are
    // nullopt. The views point into the dump's bytes.
    std::vector<std::optional<std::string_view>> strings;
    // The source line of each instruction of code; empty when the dump
    // carries no line information (stripped).
    std::vector<std::uint32_t> lines;
    // What each upvalue refers to, as the engine stores it: with
    // upvalue_local, a register of the function that makes this one, else
    // an upvalue of that function; on the first kind, upvalue_immutable
    // when the variable is never assigned after its declaration.
    std::vector<std::uint16_t> upvalues;
    // The inner functions, at the index an FNEW instruction's D operand
    // names them by: the index of that function in the dump's list; other
    // constants are nullopt.
    std::vector<std::optional<std::size_t>> children;
};

constexpr std::uint16_t upvalue_local = 0x8000;
constexpr std::uint16_t upvalue_immutable = 0x4000;
constexpr std::uint16_t upvalue_index_mask = 0x3FFF;

enum class DumpStatus { ok, not_bytecode, malformed };

// Reads every function of a whole dump (version 2, either frame layout,
// either byte order), in the order the dump holds them: inner functions
// before the one that makes them, the main function last. Every read is
// checked against the bytes given; malformed for anything the engine's own
// reader would refuse as out of place.
DumpStatus read_dump_prototypes(std::span<const std::uint8_t> bytes, DumpHeader& header,
                                std::vector<DumpPrototype>& prototypes);

}  // namespace payload
