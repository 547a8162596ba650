/* A C module of the tests with native thread-local variables, as MSVC
 * builds them: in the DLL's TLS template (its ".tls" section, which the
 * loader copies for each thread), reached through the thread's array of
 * thread-local blocks at the DLL's own _tls_index. (mingw-w64's __thread
 * would be emulated through TlsAlloc instead, and leave the template empty.)
 *
 *   threadvars.set(n)           this thread's small = n, big[0] = n + 1,
 *                               big[last] = n + 2
 *   threadvars.get()            this thread's small, big[0], big[last]
 *   threadvars.on_new_thread()  what a thread started here sees at first
 *                               (it then sets its own to 1000)
 *
 * small is one int, big a 64 KiB array. The same library opens as
 * threadvars2 too: the tests load one file under two names, and each copy
 * must have variables of its own. Built against lua51.dll's import library
 * (scripts/deps/build-windows-c-modules.sh). */
#include <windows.h>
#include <lua.h>
#include <lauxlib.h>

#define BIG_COUNT 16384

/* mingw-w64's TLS directory (its tlssup.c): the template starts at
 * _tls_start; the loader stores the DLL's slot in _tls_index. */
extern char _tls_start;
extern ULONG _tls_index;

static int small __attribute__((section(".tls$"))) = 7;
static int big[BIG_COUNT] __attribute__((section(".tls$"))) = {[0] = 8, [BIG_COUNT - 1] = 9};

/* The TEB's ThreadLocalStoragePointer: the thread's array of blocks. */
static void **thread_blocks(void)
{
#ifdef _WIN64
    return *(void ***)((char *)NtCurrentTeb() + 0x58);
#else
    return *(void ***)((char *)NtCurrentTeb() + 0x2C);
#endif
}

/* This thread's copy of a variable of the template. */
static int *own_copy(int *variable)
{
    char *block = thread_blocks()[_tls_index];
    return (int *)(block + ((char *)variable - &_tls_start));
}

static void set_values(int n)
{
    *own_copy(&small) = n;
    own_copy(big)[0] = n + 1;
    own_copy(big)[BIG_COUNT - 1] = n + 2;
}

static int push_values(lua_State *L, const int values[3])
{
    int i;
    for (i = 0; i < 3; i++)
        lua_pushinteger(L, values[i]);
    return 3;
}

static void read_values(int values[3])
{
    values[0] = *own_copy(&small);
    values[1] = own_copy(big)[0];
    values[2] = own_copy(big)[BIG_COUNT - 1];
}

static int set(lua_State *L)
{
    set_values((int)luaL_checkinteger(L, 1));
    return 0;
}

static int get(lua_State *L)
{
    int values[3];
    read_values(values);
    return push_values(L, values);
}

static DWORD WINAPI first_look(LPVOID seen)
{
    read_values(seen);
    set_values(1000);
    return 0;
}

static int on_new_thread(lua_State *L)
{
    int seen[3] = {0, 0, 0};
    HANDLE thread = CreateThread(NULL, 0, first_look, seen, 0, NULL);
    if (thread == NULL)
        return luaL_error(L, "CreateThread failed (error %d)", (int)GetLastError());
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    return push_values(L, seen);
}

static int open_module(lua_State *L)
{
    lua_newtable(L);
    lua_pushcfunction(L, set);
    lua_setfield(L, -2, "set");
    lua_pushcfunction(L, get);
    lua_setfield(L, -2, "get");
    lua_pushcfunction(L, on_new_thread);
    lua_setfield(L, -2, "on_new_thread");
    return 1;
}

__declspec(dllexport) int luaopen_threadvars(lua_State *L)
{
    return open_module(L);
}

__declspec(dllexport) int luaopen_threadvars2(lua_State *L)
{
    return open_module(L);
}
