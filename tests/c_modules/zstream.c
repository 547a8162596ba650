/*
 * zstream: deflate and inflate streams over zlib, in lua-zlib's shape, for
 * the Windows tests of a C module that imports another DLL of the program
 * (zlib1.dll).
 *
 *   local deflate = zstream.deflate([level])
 *   local out, eof, bytes_in, bytes_out = deflate(input [, "sync" | "finish"])
 *   local inflate = zstream.inflate()
 *   local out, eof, bytes_in, bytes_out = inflate(input)
 *   zstream.version()   -- the version of the zlib1.dll loaded
 *
 * A stream's errors are Lua errors with zlib's message.
 */
#include <string.h>

#include <zlib.h>

#include <lua.h>
#include <lauxlib.h>

#define STREAM_TYPE "zstream.stream"

typedef struct Stream {
    z_stream z;
    int deflating;  /* deflate, or inflate */
    int open;       /* z holds zlib's state */
    int ended;      /* the stream's end was written or read */
} Stream;

static Stream *check_stream(lua_State *L)
{
    return (Stream *)luaL_checkudata(L, 1, STREAM_TYPE);
}

static Stream *new_stream(lua_State *L, int deflating)
{
    Stream *s = (Stream *)lua_newuserdata(L, sizeof(Stream));
    memset(s, 0, sizeof(Stream));
    s->deflating = deflating;
    luaL_getmetatable(L, STREAM_TYPE);
    lua_setmetatable(L, -2);
    return s;
}

static int stream_error(lua_State *L, Stream *s, int status)
{
    return luaL_error(L, "zstream: %s (%d)", s->z.msg ? s->z.msg : zError(status), status);
}

static int flush_mode(lua_State *L)
{
    static const char *const names[] = {"none", "sync", "finish", NULL};
    static const int modes[] = {Z_NO_FLUSH, Z_SYNC_FLUSH, Z_FINISH};
    return modes[luaL_checkoption(L, 3, "none", names)];
}

/* Runs the stream over the input until zlib has taken it all and has no
 * more output to give; pushes the output, the end flag and the counts. */
static int stream_call(lua_State *L)
{
    Stream *s = check_stream(L);
    size_t size;
    const char *input = luaL_optlstring(L, 2, "", &size);
    int flush = s->deflating ? flush_mode(L) : Z_NO_FLUSH;
    luaL_Buffer out;
    int status = Z_OK;

    if (!s->open)
        return luaL_error(L, "zstream: the stream is closed");
    s->z.next_in = (Bytef *)input;
    s->z.avail_in = (uInt)size;
    luaL_buffinit(L, &out);
    while (!s->ended) {
        char *space = luaL_prepbuffer(&out);
        s->z.next_out = (Bytef *)space;
        s->z.avail_out = LUAL_BUFFERSIZE;
        status = s->deflating ? deflate(&s->z, flush) : inflate(&s->z, Z_NO_FLUSH);
        luaL_addsize(&out, LUAL_BUFFERSIZE - s->z.avail_out);
        if (status == Z_STREAM_END)
            s->ended = 1;
        else if (status == Z_BUF_ERROR)
            break;  /* no progress possible: all input taken, all output given */
        else if (status != Z_OK)
            return stream_error(L, s, status);
        else if (s->z.avail_out != 0 && s->z.avail_in == 0)
            break;
    }
    luaL_pushresult(&out);
    lua_pushboolean(L, s->ended);
    lua_pushnumber(L, (lua_Number)s->z.total_in);
    lua_pushnumber(L, (lua_Number)s->z.total_out);
    return 4;
}

static int stream_gc(lua_State *L)
{
    Stream *s = check_stream(L);
    if (s->open) {
        if (s->deflating)
            deflateEnd(&s->z);
        else
            inflateEnd(&s->z);
        s->open = 0;
    }
    return 0;
}

static int zstream_deflate(lua_State *L)
{
    int level = (int)luaL_optinteger(L, 1, Z_DEFAULT_COMPRESSION);
    Stream *s = new_stream(L, 1);
    int status = deflateInit(&s->z, level);
    if (status != Z_OK)
        return stream_error(L, s, status);
    s->open = 1;
    return 1;
}

static int zstream_inflate(lua_State *L)
{
    Stream *s = new_stream(L, 0);
    int status = inflateInit(&s->z);
    if (status != Z_OK)
        return stream_error(L, s, status);
    s->open = 1;
    return 1;
}

static int zstream_version(lua_State *L)
{
    lua_pushstring(L, zlibVersion());
    return 1;
}

static const luaL_Reg zstream_functions[] = {
    {"deflate", zstream_deflate},
    {"inflate", zstream_inflate},
    {"version", zstream_version},
    {NULL, NULL}
};

__declspec(dllexport) int luaopen_zstream(lua_State *L)
{
    luaL_newmetatable(L, STREAM_TYPE);
    lua_pushcfunction(L, stream_call);
    lua_setfield(L, -2, "__call");
    lua_pushcfunction(L, stream_gc);
    lua_setfield(L, -2, "__gc");
    lua_pop(L, 1);
    lua_newtable(L);
    luaL_register(L, NULL, zstream_functions);
    return 1;
}
