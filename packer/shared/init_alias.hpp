// A package laid out as a/b/init.lua is packed under its module name
// a.b.init, and is also entered under a.b, the name require finds it by
// through the "?/init.lua" entry of Lua's path.
#pragma once

#include "../../payload/payload.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The name require also finds a package's init script by: the module name
// without its last ".init" ("a.b" for "a.b.init"). Empty when the name does
// not end in ".init" or nothing would be left ("init").
std::string_view init_alias(std::string_view module_name);

// An extra directory entry for the chunk of a package's init script.
struct InitAlias {
    std::string name;
    std::uint32_t chunk_offset;
    std::uint32_t chunk_size;
};

// The aliases of the modules of a directory, main script first, in order.
std::vector<InitAlias> init_aliases(std::span<const payload::ModuleRecord> modules);
