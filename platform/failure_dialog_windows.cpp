// The failure report of a windowed program that has nowhere to write it.
// Started from Explorer or a shortcut, a windowed program has no standard
// error stream: its report would reach no one, and to its user the program
// would seem not to start at all. It shows the report in a message box
// instead, when there is a desktop to show it on: a program of a service
// or of a task without a desktop gets none, since no one would ever close
// it. user32.dll is loaded only then, from the system's folder: a program
// that runs well does not pay for it.
// Part of the runtime stubs, which carry no C++ library.
#include "dialog_text.hpp"
#include "platform.hpp"

#include <windows.h>

#include <cwchar>

namespace platform {

namespace {

using GetProcessWindowStationFunction = HWINSTA(WINAPI*)();
using GetUserObjectInformationWFunction = BOOL(WINAPI*)(HANDLE, int, PVOID, DWORD, LPDWORD);
using MessageBoxWFunction = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);

template <typename Function>
Function find_function(HMODULE module, const char* name)
{
    FARPROC address = GetProcAddress(module, name);
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
}

bool has_error_stream()
{
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    return err != nullptr && err != INVALID_HANDLE_VALUE;
}

HMODULE load_user32()
{
    wchar_t path[MAX_PATH + 16];
    UINT n = GetSystemDirectoryW(path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return nullptr;
    std::wcscpy(path + n, L"\\user32.dll");
    return LoadLibraryW(path);
}

// Whether the process's window station is the interactive one, whose
// windows a user sees.
bool on_visible_desktop(HMODULE user32)
{
    auto window_station = find_function<GetProcessWindowStationFunction>(user32, "GetProcessWindowStation");
    auto information = find_function<GetUserObjectInformationWFunction>(user32, "GetUserObjectInformationW");
    if (window_station == nullptr || information == nullptr)
        return false;
    HWINSTA station = window_station();
    USEROBJECTFLAGS flags{};
    DWORD needed = 0;
    return station != nullptr && information(station, UOI_FLAGS, &flags, sizeof flags, &needed) &&
           (flags.dwFlags & WSF_VISIBLE) != 0;
}

// The file name of the running program ("tool.exe"), or null.
const wchar_t* program_file_name()
{
    static wchar_t path[32768];
    DWORD n = GetModuleFileNameW(nullptr, path, sizeof path / sizeof path[0]);
    if (n == 0 || n >= sizeof path / sizeof path[0])
        return nullptr;
    path[n] = L'\0';
    const wchar_t* name = path;
    for (const wchar_t* p = path; *p != L'\0'; p++) {
        if (*p == L'\\' || *p == L'/')
            name = p + 1;
    }
    return name;
}

}  // namespace

bool show_failure_dialog(const char* report)
{
    if (has_error_stream())
        return false;
    HMODULE user32 = load_user32();
    if (user32 == nullptr || !on_visible_desktop(user32))
        return false;
    auto message_box = find_function<MessageBoxWFunction>(user32, "MessageBoxW");
    if (message_box == nullptr)
        return false;
    static char text[dialog_text_capacity];
    static wchar_t wide[dialog_text_capacity];
    std::size_t length = fit_dialog_text(report, text);
    // Not valid UTF-8 (an error message may carry any bytes): U+FFFD.
    if (MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(length) + 1, wide,
                            static_cast<int>(dialog_text_capacity)) == 0)
        return false;
    // A null title gives Windows' own ("Error").
    return message_box(nullptr, wide, program_file_name(), MB_OK | MB_ICONERROR) != 0;
}

}  // namespace platform
