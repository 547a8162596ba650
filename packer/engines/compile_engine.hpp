// The engines the packer compiles with. A LuaJIT dump loads only in an
// engine of the same frame layout: the 32-bit engines and x86-64 engines
// built without GC64 write and read one layout (flags byte 02), x86-64
// engines with GC64 another (0A). The x86-64 packer links both engines, the
// second with every symbol renamed; the 32-bit packer only its own. Lua 5.4
// (--engine lua5.4), renamed too, is a third where the build links it. Each
// is reached through one CompileEngine, made by packer/compile_engine.cpp
// compiled against that engine's names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

struct lua_State;

struct CompileEngine {
    // A state to compile in, made so that the same source always gives
    // the same bytes (for LuaJIT: string.dump on top of its stack and the
    // collector stopped). Null when it cannot be made.
    lua_State* (*open)();
    void (*close)(lua_State* L);

    // A full collection (after which LuaJIT's collector stays stopped).
    void (*collect)(lua_State* L);

    // Loads the script at path and dumps it, stripped when strip is set.
    // Leaves the dump, or the message of a load (compile_load_failed) or
    // dump (compile_dump_failed) that failed, in text until restore(L, top)
    // drops it; top is the stack's height before.
    // With full_dump, the loaded function's dump with its debug information
    // goes there too, written straight into it: no string is made in the
    // state for it, so the state, and every dump it makes later, is the
    // same as without it.
    int (*compile)(lua_State* L, const char* path, bool strip, const char** text,
                   std::size_t* length, std::string* full_dump);
    // The same for source text in memory, loaded under chunk_name.
    int (*compile_text)(lua_State* L, std::string_view source, const char* chunk_name, bool strip,
                        const char** text, std::size_t* length);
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

// "32-bit" or "64-bit": the programs whose engine has this frame layout;
// other_program_bits names those of the other layout.
const char* program_bits(BaseLayout layout);
const char* other_program_bits(BaseLayout layout);

// Why this packer refuses programs of a layout it has no engine for:
// "this zemblor compiles for 64-bit programs only".
std::string no_engine_reason(BaseLayout layout);

// Puts into engine the engine whose dumps load in a base of this layout. A
// 32-bit packer has no engine for a 64-bit base, and the arm64 packer none
// for a 32-bit one (its engine builds only with GC64 frames): each refuses
// before it writes anything, rather than write a program that cannot load
// its own scripts. Yields 0, or 1 once the refusal, naming base_path, is
// reported.
int choose_engine(BaseLayout layout, const std::string& base_path, const CompileEngine*& engine);
