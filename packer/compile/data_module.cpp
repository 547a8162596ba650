/*
 * Decides whether a script needs the data module, and writes the module's compiled Lua side into
 * the output. requires_data_module first does a cheap byte search of the dump for the name, and
 * only then reads the dump's requires. pack_data_module compiles the module's source text in ctx's
 * own state, as the scripts are compiled. It then writes the result as one chunk and restores the
 * stack to the height it had before.
 */
#include "data_module.hpp"

#include "../output/chunk_writer.hpp"
#include "../inputs/engine_follow.hpp"

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

// The module's source, made by the build from examples/zemblor/data.lua.
extern const unsigned char data_module_source[];
extern const std::size_t data_module_source_size;

bool requires_data_module(ProgramEngine engine, std::span<const std::uint8_t> dump)
{
    // Most scripts do not name it at all: their code is not read.
    std::string_view bytes(reinterpret_cast<const char*>(dump.data()), dump.size());
    if (bytes.find(data_module_name) == std::string_view::npos)
        return false;
    std::vector<FoundRequire> found;
    // A dump whose requires cannot be read counts as not requiring the module.
    if (find_engine_requires(engine, dump, found) != ScanStatus::ok)
        return false;
    for (const auto& r : found) {
        // Only a constant require of exactly this name counts. A prefix or computed require never
        // does.
        if (r.kind == RequireKind::constant && r.name == data_module_name)
            return true;
    }
    return false;
}

int pack_data_module(PackContext& ctx)
{
    // A module of this name that the program packed itself wins: nothing is written and 0 is
    // returned.
    if (ctx.directory.holds(data_module_name))
        return 0;
    lua_State* L = ctx.lua_state;
    const CompileEngine& engine = *ctx.engine;
    // A full collection before compiling, as before each script, so this dump's string IDs depend
    // only on what the state holds.
    engine.collect(L);
    const int top = engine.top(L);
    const char* dump = nullptr;
    std::size_t length = 0;
    std::string_view source(reinterpret_cast<const char*>(data_module_source), data_module_source_size);
    // On failure, dump points at the error message on the Lua stack instead of a dump.
    if (engine.compile_text(L, source, "=zemblor.data", !ctx.options.debug_info, &dump, &length) !=
        compile_ok) {
        std::fprintf(stderr, "Couldn't compile the module %s: %s\r\n", data_module_name,
                     dump != nullptr ? dump : "(error object is not a string)");
        engine.restore(L, top);
        return 1;
    }
    ChunkPlace place;
    int written = write_chunk(ctx, "Module", data_module_name, data_module_name,
                              {reinterpret_cast<const std::uint8_t*>(dump), length}, place);
    // The dump lives on the Lua stack, so the stack is restored only after write_chunk has used
    // it.
    engine.restore(L, top);
    return written;
}
