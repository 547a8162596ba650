// Which engine a bytecode dump is for, as the first bytes of an inflated
// chunk tell: LuaJIT's dumps begin 1B 4C 4A ("\x1bLJ"), Lua 5.4's
// 1B 4C 75 61 54 ("\x1bLua" and the version byte 0x54). Both engines take
// any bytes that begin with 1B as a dump and any others as source text.
// Part of the runtime stubs: no C++ library.
#pragma once

#include <cstdint>
#include <span>

namespace payload {

enum class DumpEngine { none, luajit, lua54, unknown };

inline bool starts_with(std::span<const std::uint8_t> bytes, const char* head, std::size_t size)
{
    if (bytes.size() < size)
        return false;
    for (std::size_t i = 0; i < size; i++)
        if (bytes[i] != static_cast<std::uint8_t>(head[i]))
            return false;
    return true;
}

// none: source text (no leading 1B); unknown: 1B, then the signature of
// neither engine.
inline DumpEngine dump_engine(std::span<const std::uint8_t> bytes)
{
    if (bytes.empty() || bytes[0] != 0x1B)
        return DumpEngine::none;
    if (starts_with(bytes, "\x1bLJ", 3))
        return DumpEngine::luajit;
    if (starts_with(bytes, "\x1bLua\x54", 5))
        return DumpEngine::lua54;
    return DumpEngine::unknown;
}

// The engine's name as the packer's --engine option and the messages call it.
inline const char* dump_engine_name(DumpEngine engine)
{
    switch (engine) {
    case DumpEngine::luajit:
        return "luajit";
    case DumpEngine::lua54:
        return "lua5.4";
    case DumpEngine::none:
    case DumpEngine::unknown:
        break;
    }
    return "unknown";
}

}  // namespace payload
