#include "pack_inputs.hpp"

#include "../output/c_module_chunks.hpp"
#include "compile_script.hpp"

namespace {

// A full collection before each script, the collector stopped while it is
// compiled and dumped: its dump then depends on the scripts before it,
// never on when the collector happened to run (a string the collector
// frees mid-compilation gets a new string ID when it is made again, and
// string keys of a table constructor are dumped in the order of their IDs).
int pack_lua_script(PackContext& ctx, Script& script, std::string* full_dump)
{
    ctx.engine->collect(ctx.lua_state);
    return compile_script(ctx, script.path, script.name_path, full_dump);
}

int pack_c_module_input(PackContext& ctx, PackList& list, std::size_t i)
{
    for (auto& module : list.modules) {
        if (module.script == i)
            return pack_c_module(ctx, list.inputs[i], module);
    }
    return 1;  // every C module input is checked before it is packed
}

int pack_input(PackContext& ctx, PackList& list, std::size_t i, std::string* full_dump)
{
    switch (list.inputs[i].kind) {
    case InputKind::lua_script:
        return pack_lua_script(ctx, list.inputs[i], full_dump);
    case InputKind::c_module:
        return pack_c_module_input(ctx, list, i);
    }
    return 1;
}

}  // namespace

int pack_inputs(PackContext& ctx, PackList& list, InputFeeder* feeder)
{
    std::string full_dump;
    for (std::size_t i = 0; i < list.inputs.size(); i++) {
        if (feeder != nullptr && !feeder->admits(i))
            continue;
        if (pack_input(ctx, list, i, feeder != nullptr ? &full_dump : nullptr) != 0)
            return 1;
        if (feeder != nullptr && feeder->packed(i, full_dump) != 0)
            return 1;
    }
    return 0;
}
