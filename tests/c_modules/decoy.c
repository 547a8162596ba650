/* A decoy of a DLL the tests pack: built under the same file name (and
 * with every name the real one exports, each bound to decoy_export), it
 * says "decoy" with its path on both output streams and ends the process
 * with status 99 as soon as it is loaded. Put where Windows looks for a
 * DLL by name, it shows a program that loaded a DLL of its own by name
 * instead of the one it carries (scripts/deps/build-windows-c-modules.sh). */
#include <windows.h>

/* The linker's symbol at the DLL's own base: its module handle. */
extern IMAGE_DOS_HEADER __ImageBase;

static void say_and_exit(void)
{
    char line[MAX_PATH + 16] = "decoy ";
    DWORD written, length = GetModuleFileNameA((HMODULE)&__ImageBase, line + 6, MAX_PATH);
    line[6 + length] = '\n';
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, 7 + length, &written, NULL);
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, 7 + length, &written, NULL);
    TerminateProcess(GetCurrentProcess(), 99);
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)instance;
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH)
        say_and_exit();
    return TRUE;
}

/* What every export of the decoy is; never reached, as loading ends the
 * process. */
void decoy_export(void)
{
    say_and_exit();
}
