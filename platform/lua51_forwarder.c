/* lua51.dll for C modules of packed Windows programs: the programs carry
 * the engine and export its API themselves; a C module built against
 * lua51.dll binds to this small DLL, whose every export jumps to the
 * same-named function of the running program.
 *
 * The thunks, the table of names and the slots they jump through are made
 * by the build from the names the engine's own lua51.dll exports
 * (cmake/windows_forwarder.cmake). The slots are filled when the DLL is
 * loaded. No C runtime: under the loader lock nothing but GetModuleHandleW
 * and GetProcAddress is called, and no library is loaded. */
#include <windows.h>

extern const char *const forwarder_names[];
extern void *forwarder_slots[];
extern const unsigned forwarder_count;

/* The entry point. Refuses to load (FALSE) into a program that does not
 * export the whole API, such as one that loads a lua51.dll of its own:
 * the C module then fails to load instead of calling into nothing. */
BOOL WINAPI DllMainCRTStartup(HINSTANCE self, DWORD reason, LPVOID reserved)
{
    HMODULE program;
    unsigned i;

    (void)self;
    (void)reserved;
    if (reason != DLL_PROCESS_ATTACH)
        return TRUE;
    program = GetModuleHandleW(NULL);
    for (i = 0; i < forwarder_count; i++) {
        FARPROC f = GetProcAddress(program, forwarder_names[i]);
        if (f == NULL)
            return FALSE;
        forwarder_slots[i] = (void *)f;
    }
    return TRUE;
}
