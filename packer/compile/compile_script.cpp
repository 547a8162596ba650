/*
 * Compiles one script with the context's engine and writes the dump as a chunk under the script's
 * module name. It also records whether any script needs the data module. start_engine must set
 * ctx.lua_state before any compile.
 */
#include "compile_script.hpp"

#include "../output/chunk_writer.hpp"
#include "../shared/module_name.hpp"
#include "data_module.hpp"

#include <cstdio>

namespace {

const char* message_text(const char* message)
{
    return message != nullptr ? message : "(error object is not a string)";
}

}  // namespace

int compile_script(PackContext& ctx, std::string& path)
{
    // path is both the file to compile and, on return, its module name.
    std::string name = path;
    int status = compile_script(ctx, path, name);
    path = name;
    return status;
}

int compile_script(PackContext& ctx, const std::string& script_path, std::string& path,
                   std::string* full_dump)
{
    lua_State* L = ctx.lua_state;
    const CompileEngine& engine = *ctx.engine;
    // Each exit below restores the engine's stack to this height, removing whatever the compile
    // pushed.
    const int top = engine.top(L);

    // Lua 5.4's requires are read from a dump with its debug information.
    std::string scanned;
    // When debug information is off, the written dump is stripped, so a separate full dump is
    // requested only for scanning.
    if (full_dump == nullptr && ctx.program_engine == ProgramEngine::lua54)
        full_dump = &scanned;
    const char* dump = nullptr;
    std::size_t dump_length = 0;
    int status = engine.compile(L, script_path.c_str(), !ctx.options.debug_info, &dump, &dump_length,
                                full_dump);
    // A load failure is reported with the engine's message, before the module name is checked.
    // Other compile failures are reported only after the name has passed.
    if (status == compile_load_failed) {
        std::fputs(message_text(dump), stderr);
        engine.restore(L, top);
        return 1;
    }
    // path is turned into the module name in place, even when a later check fails.
    module_name_from_path(path);
    if (check_module_name(path) != 0) {
        engine.restore(L, top);
        return 1;
    }
    if (status != compile_ok) {
        std::fprintf(stderr, "Couldn't compile script %s: %s\r\n", script_path.c_str(),
                     message_text(dump));
        engine.restore(L, top);
        return 1;
    }
    std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(dump), dump_length);
    std::span<const std::uint8_t> read_for_requires = bytes;
    if (full_dump != nullptr && !full_dump->empty())
        read_for_requires = {reinterpret_cast<const std::uint8_t*>(full_dump->data()), full_dump->size()};
    // The flag is only ever set here, never cleared, so one script needing the data module is
    // enough.
    if (requires_data_module(ctx.program_engine, read_for_requires))
        ctx.requires_data_module = true;
    ChunkPlace place;
    // The chunk holds bytes, the dump as compiled, while the requires are scanned from the full
    // dump when one was made.
    int written = write_chunk(ctx, "Script", script_path, path, bytes, place);
    engine.restore(L, top);
    return written;
}

int start_engine(PackContext& ctx)
{
    // A null state means the engine could not start. Callers get 1 after the message.
    ctx.lua_state = ctx.engine->open();
    if (ctx.lua_state == nullptr) {
        std::fputs("Couldn't start the Lua engine\r\n", stderr);
        return 1;
    }
    return 0;
}
