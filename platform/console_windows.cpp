// The console of a Windows console program. Lua texts are UTF-8 (the
// program's ANSI code page is UTF-8 by its manifest), while a console shows
// bytes in its own output code page, often an OEM one: for the run of the
// program the console takes UTF-8, and at the end it gets its own back,
// also when the run ends by Ctrl+C. The console outlives the program: the
// shell that started it goes on with it.
// Part of the runtime stubs, which carry no C++ library.
#include "platform.hpp"

#include <windows.h>

#include <cstdlib>

namespace platform {

static UINT previous_code_page;

static void restore_code_page()
{
    if (previous_code_page != 0)
        SetConsoleOutputCP(previous_code_page);
}

static BOOL WINAPI restore_on_break(DWORD)
{
    restore_code_page();
    return FALSE;  // the next handler, by default the end of the process
}

void use_utf8_console()
{
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode;
    if (out == nullptr || out == INVALID_HANDLE_VALUE || !GetConsoleMode(out, &mode))
        return;  // not a console: a file or a pipe takes the bytes as they are
    UINT current = GetConsoleOutputCP();
    if (current == 0 || current == CP_UTF8 || !SetConsoleOutputCP(CP_UTF8))
        return;
    previous_code_page = current;
    std::atexit(restore_code_page);
    SetConsoleCtrlHandler(restore_on_break, TRUE);
}

}  // namespace platform
