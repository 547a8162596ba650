/* A C module of the tests that looks itself up through Windows, as OpenSSL
 * and others do: by an address of its own code, by its handle and by its
 * file name. selflookup.look() returns a table of what each lookup gave:
 *
 *   handle          GetModuleHandleExW by the address of its own function
 *   pinned          the same with GET_MODULE_HANDLE_EX_FLAG_PIN
 *   by_name         GetModuleHandleW of its file name
 *   file_name       GetModuleFileNameW of its handle: the base name only
 *                   (the folder differs with the way it was loaded)
 *   export          GetProcAddress of its own opener on its handle
 *   string          LoadStringW of a string of its own (selflookup.rc)
 *   resource        FindResourceW/LoadResource of a resource of its own type
 *
 * Each is a text: "own module", "own opener", what was read, or
 * "failed (error N)" with GetLastError's number. Built against lua51.dll's
 * import library (scripts/deps/build-windows-c-modules.sh). */
#include <windows.h>
#include <lua.h>
#include <lauxlib.h>

#include "selflookup.h"

/* The linker's symbol at the DLL's own base: its module handle. */
extern IMAGE_DOS_HEADER __ImageBase;

int luaopen_selflookup(lua_State *L);

static HMODULE own_module(void)
{
    return (HMODULE)&__ImageBase;
}

static void set_failure(lua_State *L, const char *field)
{
    lua_pushfstring(L, "failed (error %d)", (int)GetLastError());
    lua_setfield(L, -2, field);
}

static void set_text(lua_State *L, const char *field, const char *text)
{
    lua_pushstring(L, text);
    lua_setfield(L, -2, field);
}

static void set_module(lua_State *L, const char *field, HMODULE module)
{
    set_text(L, field, module == own_module() ? "own module" : "another module");
}

/* UTF-16 text as UTF-8, into the table's field. */
static void set_wide(lua_State *L, const char *field, const wchar_t *text, int length)
{
    char utf8[512];
    int size = WideCharToMultiByte(CP_UTF8, 0, text, length, utf8, sizeof utf8, NULL, NULL);
    if (size == 0 && length != 0) {
        set_failure(L, field);
        return;
    }
    lua_pushlstring(L, utf8, size);
    lua_setfield(L, -2, field);
}

static void look_up_by_address(lua_State *L, const char *field, DWORD flags)
{
    HMODULE module = NULL;
    flags |= GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS;
    if (!GetModuleHandleExW(flags, (LPCWSTR)(void *)luaopen_selflookup, &module)) {
        set_failure(L, field);
        return;
    }
    set_module(L, field, module);
    /* Without PIN the call counted one more reference to the module. */
    if (!(flags & GET_MODULE_HANDLE_EX_FLAG_PIN))
        FreeLibrary(module);
}

static void look_up_by_name(lua_State *L)
{
    HMODULE module = GetModuleHandleW(L"selflookup.dll");
    if (module == NULL)
        set_failure(L, "by_name");
    else
        set_module(L, "by_name", module);
}

static void read_file_name(lua_State *L)
{
    wchar_t path[MAX_PATH];
    DWORD length = GetModuleFileNameW(own_module(), path, MAX_PATH);
    DWORD start = length;
    if (length == 0 || length == MAX_PATH) {
        set_failure(L, "file_name");
        return;
    }
    while (start > 0 && path[start - 1] != L'\\' && path[start - 1] != L'/')
        start--;
    set_wide(L, "file_name", path + start, (int)(length - start));
}

static void find_export(lua_State *L)
{
    FARPROC opener = GetProcAddress(own_module(), "luaopen_selflookup");
    if (opener == NULL)
        set_failure(L, "export");
    else
        set_text(L, "export", opener == (FARPROC)luaopen_selflookup ? "own opener" : "another function");
}

static void read_string(lua_State *L)
{
    wchar_t text[128];
    int length = LoadStringW(own_module(), GREETING_STRING, text, 128);
    if (length == 0)
        set_failure(L, "string");
    else
        set_wide(L, "string", text, length);
}

static void read_resource(lua_State *L)
{
    HRSRC found = FindResourceW(own_module(), L"GREETING", L"ZEMBLORDATA");
    HGLOBAL loaded = found != NULL ? LoadResource(own_module(), found) : NULL;
    const char *bytes = loaded != NULL ? LockResource(loaded) : NULL;
    if (bytes == NULL) {
        set_failure(L, "resource");
        return;
    }
    lua_pushlstring(L, bytes, SizeofResource(own_module(), found));
    lua_setfield(L, -2, "resource");
}

static int look(lua_State *L)
{
    lua_newtable(L);
    look_up_by_address(L, "handle", 0);
    look_up_by_address(L, "pinned", GET_MODULE_HANDLE_EX_FLAG_PIN);
    look_up_by_name(L);
    read_file_name(L);
    find_export(L);
    read_string(L);
    read_resource(L);
    return 1;
}

__declspec(dllexport) int luaopen_selflookup(lua_State *L)
{
    lua_newtable(L);
    lua_pushcfunction(L, look);
    lua_setfield(L, -2, "look");
    return 1;
}
