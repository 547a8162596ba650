// One input file to pack, a Lua script or a C module: what the packing
// loop (pack_inputs) takes.
#pragma once

#include <string>

// What an input to pack is: a Lua script, compiled; or a C module (a shared
// library, its name ending in ".so" or ".dll"), packed as read.
enum class InputKind { lua_script, c_module };

// One input to pack: the path it is opened by, the text its module name is
// made of, and its kind.
struct Script {
    std::string path;
    std::string name_path;
    InputKind kind = InputKind::lua_script;
};
