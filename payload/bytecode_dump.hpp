// The head of a LuaJIT bytecode dump, as an inflated chunk begins: the
// signature 1B 4C 4A, the format version, then the flags as an unsigned
// LEB128 number. The engine's loader takes bytes that begin with 1B as a
// dump and any other bytes as source text.
#pragma once

#include <cstdint>
#include <span>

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

}  // namespace payload
