// Names of DLLs as Windows compares them: without regard to ASCII case. The
// packer enters a DLL that another DLL it packs imports under its file name
// in lower case; the runtime looks an import up under its name in lower
// case. Part of the runtime stubs: no C++ library.
#pragma once

#include <cstddef>
#include <string_view>

namespace executable {

inline char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline bool same_dll_name(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); i++) {
        if (ascii_lower(a[i]) != ascii_lower(b[i]))
            return false;
    }
    return true;
}

// A file name ending ".dll" (any case): an entry the packer made for a DLL
// another imports, or an import's name.
inline bool is_dll_file_name(std::string_view name)
{
    return name.size() > 4 && same_dll_name(name.substr(name.size() - 4), ".dll");
}

// The names C modules import the engine's API from.
inline bool is_engine_dll(std::string_view name)
{
    return same_dll_name(name, "lua51.dll") || same_dll_name(name, "lua5.1.dll");
}

// Writes name in ASCII lower case into out (capacity bytes, NUL-terminated);
// false when it does not fit.
inline bool lower_dll_name(std::string_view name, char* out, std::size_t capacity)
{
    if (name.size() + 1 > capacity)
        return false;
    for (std::size_t i = 0; i < name.size(); i++)
        out[i] = ascii_lower(name[i]);
    out[name.size()] = 0;
    return true;
}

}  // namespace executable
