// The engine a program is packed for: LuaJIT (the default) or Lua 5.4,
// chosen with --engine NAME, or taken from a base named with -b.
#pragma once

#include "../shared/base_facts.hpp"
#include "../engines/compile_engine.hpp"

#include <optional>
#include <string>

enum class ProgramEngine { luajit, lua54 };

struct EngineChoice {
    ProgramEngine engine = ProgramEngine::luajit;
    bool named = false;  // --engine was given
};

// "luajit", "lua5.4": the option's names for the engines.
const char* engine_name(ProgramEngine engine);

enum class EngineOption { no_match, taken, failed };

// --engine NAME (or --engine=NAME) at argv[i]; failed once a missing or
// unknown name has been reported.
EngineOption read_engine_option(int argc, char** argv, int& i, EngineChoice& choice);

// What the stubs of an engine add to the LuaJIT stubs' names:
// "runtime-console" + "-lua5.4".
const char* stub_name_suffix(ProgramEngine engine);

// The engine of the stub at base_path, told by the API it exports to C
// modules (lua_pcallk for 5.4, luaJIT_setmode for LuaJIT); nullopt for a
// base that tells neither.
std::optional<ProgramEngine> base_engine(const std::string& base_path, const BaseFacts& facts);
std::optional<ProgramEngine> program_engine(std::span<const std::uint8_t> file);

// Whether this packer can compile for Lua 5.4.
bool has_lua54_engine();

// Puts into engine the compiler for the program: the base's engine when
// the base tells one, else the chosen one. A base of the other engine than
// the one --engine named, and Lua 5.4 in a packer that has no 5.4 engine,
// are refused. Yields 0, or 1 once the refusal has been reported.
int choose_program_engine(const BaseFacts& facts, const std::string& base_path, const EngineChoice& choice,
                          ProgramEngine& chosen, const CompileEngine*& engine);
