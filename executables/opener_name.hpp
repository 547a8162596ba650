// The function a C module's library exports for a module name, named as
// the engine's package library names it: "luaopen_", then the module name
// from behind its first "-" (if any), each "." turned into "_".
// Part of the runtime stubs: no C++ library.
#pragma once

#include <cstddef>
#include <string_view>

namespace executable {

constexpr std::string_view opener_prefix = "luaopen_";

// The part of a module name the opener is made of.
inline std::string_view opener_part(std::string_view module)
{
    auto mark = module.find('-');
    if (mark != std::string_view::npos)
        module.remove_prefix(mark + 1);  // no substr: its range check throws
    return module;
}

// Writes the opener's name and its NUL into out; false when it does not
// fit in capacity bytes.
inline bool opener_name(std::string_view module, char* out, std::size_t capacity)
{
    std::string_view part = opener_part(module);
    if (capacity < opener_prefix.size() + part.size() + 1)
        return false;
    std::size_t n = 0;
    for (char c : opener_prefix)
        out[n++] = c;
    for (char c : part)
        out[n++] = c == '.' ? '_' : c;
    out[n] = '\0';
    return true;
}

}  // namespace executable
