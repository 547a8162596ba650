/* A C module of the tests that counts what its DllMain is told about a
 * thread it starts itself:
 *
 *   threadcount.run()   starts a thread, waits for its end, and returns
 *                       "ran" (or "did not run"), then how many times
 *                       DllMain saw DLL_THREAD_ATTACH and DLL_THREAD_DETACH
 *                       for that thread
 *   threadcount.process_attached()  how many times DllMain saw
 *                       DLL_PROCESS_ATTACH
 *
 * Only the started thread is counted: other threads of the process (the
 * system's) may come and go meanwhile. Windows tells a DLL of each thread
 * that starts and ends while it is loaded, in that thread, before the
 * thread's end is signalled. Built against lua51.dll's import library
 * (scripts/deps/build-windows-c-modules.sh). */
#include <windows.h>
#include <lua.h>
#include <lauxlib.h>

static volatile LONG process_attaches;
static volatile LONG watched_thread;
static volatile LONG thread_attaches;
static volatile LONG thread_detaches;
static volatile LONG thread_ran;

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)instance;
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH)
        InterlockedIncrement(&process_attaches);
    if (reason == DLL_THREAD_ATTACH && (DWORD)watched_thread == GetCurrentThreadId())
        InterlockedIncrement(&thread_attaches);
    if (reason == DLL_THREAD_DETACH && (DWORD)watched_thread == GetCurrentThreadId())
        InterlockedIncrement(&thread_detaches);
    return TRUE;
}

static DWORD WINAPI work(LPVOID unused)
{
    (void)unused;
    InterlockedExchange(&thread_ran, 1);
    return 0;
}

static int run(lua_State *L)
{
    DWORD id;
    /* Started suspended, so that its id is known before it runs. */
    HANDLE thread = CreateThread(NULL, 0, work, NULL, CREATE_SUSPENDED, &id);
    if (thread == NULL)
        return luaL_error(L, "CreateThread failed (error %d)", (int)GetLastError());
    thread_attaches = thread_detaches = thread_ran = 0;
    InterlockedExchange(&watched_thread, (LONG)id);
    ResumeThread(thread);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    InterlockedExchange(&watched_thread, 0);
    lua_pushstring(L, thread_ran ? "ran" : "did not run");
    lua_pushinteger(L, thread_attaches);
    lua_pushinteger(L, thread_detaches);
    return 3;
}

static int process_attached(lua_State *L)
{
    lua_pushinteger(L, process_attaches);
    return 1;
}

__declspec(dllexport) int luaopen_threadcount(lua_State *L)
{
    lua_newtable(L);
    lua_pushcfunction(L, run);
    lua_setfield(L, -2, "run");
    lua_pushcfunction(L, process_attached);
    lua_setfield(L, -2, "process_attached");
    return 1;
}
