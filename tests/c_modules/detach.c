/* A C module of the tests that says when the process ends, from its
 * DllMain, as a library that flushes or cleans up at DLL_PROCESS_DETACH
 * does:
 *
 *   require "detach"   luaopen_detach: true
 *
 * At DLL_PROCESS_DETACH it writes "detached" to the standard output,
 * through WriteFile: the C runtime's buffers may be gone by then. (The
 * engine's luajit.exe frees its C modules when its state closes, a packed
 * program when the process ends: only the notice itself is compared.)
 * Built for Windows (scripts/deps/build-windows-c-modules.sh). */
#include <windows.h>
#include <lua.h>

static void say(const char *text)
{
    DWORD written;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, lstrlenA(text), &written, NULL);
}

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved)
{
    (void)self;
    (void)reserved;
    if (reason == DLL_PROCESS_DETACH)
        say("detached\n");
    return TRUE;
}

__declspec(dllexport) int luaopen_detach(lua_State *L)
{
    lua_pushboolean(L, 1);
    return 1;
}
