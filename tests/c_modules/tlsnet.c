/*
 * tlsnet: TLS over a luasocket socket, through OpenSSL's API, for the Windows
 * tests of a C module in a chain of DLLs (tlsnet.dll imports libssl, which
 * imports libcrypto). Small by design: a context, a connection over a
 * socket's descriptor, and the steps of a non-blocking exchange.
 *
 *   local ctx = tlsnet.context{mode = "server", key = "key.pem", certificate = "cert.pem"}
 *   local ctx = tlsnet.context{mode = "client", verify = "cert.pem"}
 *   local conn = tlsnet.wrap(ctx, socket:getfd())
 *   conn:handshake()   -- true, or nil and "wantread" / "wantwrite" / a message
 *   conn:send(data)    -- the count sent, or nil and the same
 *   conn:receive(max)  -- the bytes read, or nil and the same, or "closed"
 *   conn:close()
 *   tlsnet.version()   -- the version of the libssl loaded
 *
 * A client given verify checks the server's certificate against that file;
 * a failed check fails the handshake with OpenSSL's reason. The socket
 * stays the caller's: close() ends TLS, the caller closes the socket.
 */
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <lua.h>
#include <lauxlib.h>

#define CONTEXT_TYPE "tlsnet.context"
#define CONNECTION_TYPE "tlsnet.connection"

typedef struct Context {
    SSL_CTX *ctx;
    int server;  /* its connections accept, or connect */
} Context;

typedef struct Connection {
    SSL *ssl;
} Connection;

/* nil and OpenSSL's oldest queued error (or what failed), emptying the queue. */
static int push_failure(lua_State *L, const char *what)
{
    unsigned long code = ERR_get_error();
    char reason[256];

    lua_pushnil(L);
    if (code != 0) {
        ERR_error_string_n(code, reason, sizeof reason);
        lua_pushfstring(L, "%s: %s", what, reason);
    } else {
        lua_pushstring(L, what);
    }
    ERR_clear_error();
    return 2;
}

/* The result of an SSL call that returned status: what the caller waits for. */
static int push_ssl_status(lua_State *L, Connection *c, int status, const char *what)
{
    switch (SSL_get_error(c->ssl, status)) {
    case SSL_ERROR_WANT_READ:
        lua_pushnil(L);
        lua_pushliteral(L, "wantread");
        return 2;
    case SSL_ERROR_WANT_WRITE:
        lua_pushnil(L);
        lua_pushliteral(L, "wantwrite");
        return 2;
    case SSL_ERROR_ZERO_RETURN:
        lua_pushnil(L);
        lua_pushliteral(L, "closed");
        return 2;
    default:
        return push_failure(L, what);
    }
}

static const char *field_string(lua_State *L, int table, const char *name)
{
    const char *value;
    lua_getfield(L, table, name);
    value = lua_tostring(L, -1);
    lua_pop(L, 1);  /* the table still holds the string */
    return value;
}

static Context *check_context(lua_State *L, int index)
{
    Context *c = (Context *)luaL_checkudata(L, index, CONTEXT_TYPE);
    luaL_argcheck(L, c->ctx != NULL, index, "freed context");
    return c;
}

static Connection *check_connection(lua_State *L)
{
    Connection *c = (Connection *)luaL_checkudata(L, 1, CONNECTION_TYPE);
    if (c->ssl == NULL)
        luaL_error(L, "tlsnet: the connection is closed");
    return c;
}

/* Loads the key, the certificate and the file of trusted certificates the
 * options name into a new context's SSL_CTX. */
static int load_files(lua_State *L, SSL_CTX *ctx)
{
    const char *certificate = field_string(L, 1, "certificate");
    const char *key = field_string(L, 1, "key");
    const char *verify = field_string(L, 1, "verify");

    if (certificate != NULL && SSL_CTX_use_certificate_chain_file(ctx, certificate) != 1)
        return push_failure(L, "cannot load the certificate");
    if (key != NULL && SSL_CTX_use_PrivateKey_file(ctx, key, SSL_FILETYPE_PEM) != 1)
        return push_failure(L, "cannot load the key");
    if (key != NULL && SSL_CTX_check_private_key(ctx) != 1)
        return push_failure(L, "the key does not match the certificate");
    if (verify != NULL) {
        if (SSL_CTX_load_verify_locations(ctx, verify, NULL) != 1)
            return push_failure(L, "cannot load the certificates to verify with");
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, NULL);
    }
    return 0;
}

static int tlsnet_context(lua_State *L)
{
    static const char *const modes[] = {"client", "server", NULL};
    int server;
    Context *c;
    int failed;

    luaL_checktype(L, 1, LUA_TTABLE);
    lua_getfield(L, 1, "mode");
    server = luaL_checkoption(L, -1, NULL, modes);
    lua_pop(L, 1);
    c = (Context *)lua_newuserdata(L, sizeof(Context));
    c->ctx = NULL;
    c->server = server;
    luaL_getmetatable(L, CONTEXT_TYPE);
    lua_setmetatable(L, -2);
    c->ctx = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
    if (c->ctx == NULL)
        return push_failure(L, "cannot make a TLS context");
    failed = load_files(L, c->ctx);
    return failed ? failed : 1;
}

static int context_gc(lua_State *L)
{
    Context *c = (Context *)luaL_checkudata(L, 1, CONTEXT_TYPE);
    SSL_CTX_free(c->ctx);
    c->ctx = NULL;
    return 0;
}

static int tlsnet_wrap(lua_State *L)
{
    Context *context = check_context(L, 1);
    lua_Number fd = luaL_checknumber(L, 2);
    Connection *c = (Connection *)lua_newuserdata(L, sizeof(Connection));

    c->ssl = NULL;
    luaL_getmetatable(L, CONNECTION_TYPE);
    lua_setmetatable(L, -2);
    c->ssl = SSL_new(context->ctx);
    if (c->ssl == NULL)
        return push_failure(L, "cannot make a TLS connection");
    if (SSL_set_fd(c->ssl, (int)fd) != 1)
        return push_failure(L, "cannot attach the socket");
    if (context->server)
        SSL_set_accept_state(c->ssl);
    else
        SSL_set_connect_state(c->ssl);
    return 1;
}

static int connection_handshake(lua_State *L)
{
    Connection *c = check_connection(L);
    int status = SSL_do_handshake(c->ssl);

    if (status == 1) {
        lua_pushboolean(L, 1);
        return 1;
    }
    return push_ssl_status(L, c, status, "handshake failed");
}

static int connection_send(lua_State *L)
{
    Connection *c = check_connection(L);
    size_t size, written = 0;
    const char *data = luaL_checklstring(L, 2, &size);
    int status = SSL_write_ex(c->ssl, data, size, &written);

    if (status == 1) {
        lua_pushnumber(L, (lua_Number)written);
        return 1;
    }
    return push_ssl_status(L, c, status, "send failed");
}

static int connection_receive(lua_State *L)
{
    Connection *c = check_connection(L);
    char buffer[4096];
    size_t wanted = (size_t)luaL_optinteger(L, 2, sizeof buffer), got = 0;
    int status;

    if (wanted == 0 || wanted > sizeof buffer)
        wanted = sizeof buffer;
    status = SSL_read_ex(c->ssl, buffer, wanted, &got);
    if (status == 1) {
        lua_pushlstring(L, buffer, got);
        return 1;
    }
    return push_ssl_status(L, c, status, "receive failed");
}

/* Frees the connection without a word to the peer: collected, its socket
 * may be closed already and its descriptor another socket's. */
static int connection_gc(lua_State *L)
{
    Connection *c = (Connection *)luaL_checkudata(L, 1, CONNECTION_TYPE);
    SSL_free(c->ssl);
    c->ssl = NULL;
    return 0;
}

/* Sends TLS's closing alert (once: no wait for the peer's) and frees the
 * connection. */
static int connection_close(lua_State *L)
{
    Connection *c = (Connection *)luaL_checkudata(L, 1, CONNECTION_TYPE);
    if (c->ssl != NULL) {
        SSL_shutdown(c->ssl);
        ERR_clear_error();
    }
    return connection_gc(L);
}

static int tlsnet_version(lua_State *L)
{
    lua_pushstring(L, OpenSSL_version(OPENSSL_VERSION));
    return 1;
}

static const luaL_Reg connection_methods[] = {
    {"handshake", connection_handshake},
    {"send", connection_send},
    {"receive", connection_receive},
    {"close", connection_close},
    {NULL, NULL}
};

static const luaL_Reg tlsnet_functions[] = {
    {"context", tlsnet_context},
    {"wrap", tlsnet_wrap},
    {"version", tlsnet_version},
    {NULL, NULL}
};

__declspec(dllexport) int luaopen_tlsnet(lua_State *L)
{
    luaL_newmetatable(L, CONTEXT_TYPE);
    lua_pushcfunction(L, context_gc);
    lua_setfield(L, -2, "__gc");
    lua_pop(L, 1);
    luaL_newmetatable(L, CONNECTION_TYPE);
    lua_newtable(L);
    luaL_register(L, NULL, connection_methods);
    lua_setfield(L, -2, "__index");
    lua_pushcfunction(L, connection_gc);
    lua_setfield(L, -2, "__gc");
    lua_pop(L, 1);
    lua_newtable(L);
    luaL_register(L, NULL, tlsnet_functions);
    return 1;
}
