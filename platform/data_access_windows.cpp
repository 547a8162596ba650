// Data files read as the system's own files are, on Windows: a name
// matches regardless of case, as NTFS matches names (the UTF-16 of both
// compared by Windows' own table of upper case, CompareStringOrdinal;
// ASCII names without a conversion), and a file opened without "b" reads
// in the C library's text mode.
// Part of the runtime stubs: no C++ library.
#include "platform.hpp"

#include <windows.h>

#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

bool is_ascii(std::string_view text)
{
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

char ascii_upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The UTF-16 of a UTF-8 text, in a buffer from malloc; null when it is
// not UTF-8.
wchar_t* wide_of(std::string_view text, int& length)
{
    length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                 nullptr, 0);
    auto* wide = length > 0 ? static_cast<wchar_t*>(std::malloc(sizeof(wchar_t) * length)) : nullptr;
    if (wide != nullptr && MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                               static_cast<int>(text.size()), wide, length) != length) {
        std::free(wide);
        return nullptr;
    }
    return wide;
}

}  // namespace

bool data_names_ignore_case()
{
    return true;
}

bool same_data_name(std::string_view stored, std::string_view asked)
{
    if (is_ascii(stored) && is_ascii(asked)) {
        if (stored.size() != asked.size())
            return false;
        for (std::size_t i = 0; i < stored.size(); i++)
            if (ascii_upper(stored[i]) != ascii_upper(asked[i]))
                return false;
        return true;
    }
    int stored_length = 0, asked_length = 0;
    wchar_t* a = wide_of(stored, stored_length);
    wchar_t* b = wide_of(asked, asked_length);
    bool same = a != nullptr && b != nullptr &&
                CompareStringOrdinal(a, stored_length, b, asked_length, TRUE) == CSTR_EQUAL;
    std::free(a);
    std::free(b);
    return same;
}

bool data_text_mode(const char* mode)
{
    return std::strchr(mode, 'b') == nullptr;
}

bool data_close_reports_failed_write()
{
    return true;
}

}  // namespace platform
