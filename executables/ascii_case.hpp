// ASCII letters without regard to case, as Windows compares the names of
// DLLs and files, and the same on every host: bytes other than A to Z are
// left as they are. Part of the runtime stubs: no C++ library.
#pragma once

#include <cstddef>
#include <string_view>

inline char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether a and b are equal with ASCII letters in lower case.
inline bool same_ascii_folded(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); i++) {
        if (ascii_lower(a[i]) != ascii_lower(b[i]))
            return false;
    }
    return true;
}

// Whether text ends in ending, ASCII letters compared without regard to case.
inline bool ends_with_ascii_folded(std::string_view text, std::string_view ending)
{
    return text.size() >= ending.size() && same_ascii_folded(text.substr(text.size() - ending.size()), ending);
}
