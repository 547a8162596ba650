// The LuaJIT engines the packer compiles with. A dump loads only in an
// engine of the same frame layout: the 32-bit engines and x86-64 engines
// built without GC64 write and read one layout (flags byte 02), x86-64
// engines with GC64 another (0A). The x86-64 packer links both engines, the
// second with every symbol renamed; the 32-bit packer only its own. Each is
// reached through one CompileEngine, made by packer/compile_engine.cpp
// compiled against that engine's names.
#pragma once

#include <cstddef>

struct lua_State;

struct CompileEngine {
    // A state to compile in, string.dump on top of its stack and the
    // collector stopped. Null when it cannot be made.
    lua_State* (*open)();
    void (*close)(lua_State* L);

    // A full collection, after which the collector stays stopped.
    void (*collect)(lua_State* L);

    // Loads the script at path and calls the function on top of the stack
    // with it and the strip flag. Leaves the dump, or the message of a load
    // (compile_load_failed) or dump (compile_dump_failed) that failed, in
    // text until restore(L, top) drops it; top is the stack's height before.
    int (*compile)(lua_State* L, const char* path, bool strip, const char** text,
                   std::size_t* length);
    int (*top)(lua_State* L);
    void (*restore)(lua_State* L, int top);
};

enum { compile_ok = 0, compile_load_failed = 1, compile_dump_failed = 2 };

// The frame layout a base needs, as its header tells it.
enum class BaseLayout { unknown, layout_32bit, layout_gc64 };

// The packer's own engine: the one it compiles with for bases of no known
// layout.
const CompileEngine* own_engine();

// The engine whose dumps load in a base of this layout; null when this
// packer links none.
const CompileEngine* engine_for(BaseLayout layout);
