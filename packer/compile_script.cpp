/*
 * Compiles scripts in the packer's Lua state and writes each one as a deflated chunk with a
 * directory entry. compile_script loads and dumps the script through ctx.engine and turns its path
 * into the module name. It then hands the dump to append_chunk, which deflates it and writes it at
 * the output's current position. Last, append_chunk adds ctx.entry to the directory under that
 * name. compile_scripts walks the scripts in order and writes the C modules among them as they
 * come. ctx.deflater is shared across chunks.
 */
#include "compile_script.hpp"

#include "c_modules.hpp"
#include "module_name.hpp"

#include <zlib.h>

#include <cstdio>

namespace {

const char* message_text(const char* message)
{
    return message != nullptr ? message : "(error object is not a string)";
}

// Deflates the whole dump in one call at level 9 into one zlib stream. The
// buffer is sized by zlib's bound, so even incompressible dumps fit.
bool deflate_dump(DeflateStream& deflater, const char* dump, std::size_t dump_length,
                  HeapBuffer& out, std::size_t& compressed_size)
{
    z_stream& stream = deflater.stream;
    // The first call initialises the stream. Later calls only reset it, so zlib's state is reused
    // for each chunk.
    if (!deflater.started) {
        if (deflateInit(&stream, 9) != Z_OK)
            return false;
        deflater.started = true;
    } else if (deflateReset(&stream) != Z_OK) {
        return false;
    }
    uLong bound = deflateBound(&stream, static_cast<uLong>(dump_length));
    out = allocate_buffer(bound);
    if (!out)
        return false;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(dump));
    stream.avail_in = static_cast<uInt>(dump_length);
    stream.next_out = out.get();
    stream.avail_out = static_cast<uInt>(bound);
    bool ok = deflate(&stream, Z_FINISH) == Z_STREAM_END;
    // The size is the part of the buffer used. For example, a bound of 1100 with 700 left over
    // gives 400 bytes.
    compressed_size = bound - stream.avail_out;
    return ok;
}

}  // namespace

int report_saving(int dump_length, int compressed_size)
{
    // The whole-number percent saved. For example, 1000 bytes deflated to 400 gives 400*100/1000 =
    // 40, so 60. The product is taken in long long so it cannot overflow int.
    return 100 - static_cast<int>(static_cast<long long>(compressed_size) * 100 / dump_length);
}

int compile_script(PackContext& ctx, std::string& path)
{
    // name starts as a copy of path. The overload turns it into the module name, which then
    // replaces path.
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
    const int top = engine.top(L);

    const char* dump = nullptr;
    std::size_t dump_length = 0;
    int status = engine.compile(L, script_path.c_str(), !ctx.options.debug_info, &dump, &dump_length,
                                full_dump);
    // A load failure prints the engine's message as it is, and no entry is counted.
    if (status == compile_load_failed) {
        std::fputs(message_text(dump), stderr);
        engine.restore(L, top);
        return 1;
    }
    // Counted as soon as the script has loaded, before the name and dump checks below.
    ctx.trailer.entry_count++;

    module_name_from_path(path);
    // The length counts one byte beyond the name's characters. For example, "a.b" gives 4.
    auto name_length = static_cast<std::uint32_t>(path.size() + 1);
    if (name_length > payload::max_name_length) {
        std::fprintf(stderr, "Module name too long: %s\r\n", path.c_str());
        engine.restore(L, top);
        return 1;
    }
    ctx.entry.set_name_length(name_length);

    // A dump failure is reported only after the name has passed its check.
    if (status != compile_ok) {
        std::fprintf(stderr, "Couldn't compile script %s: %s\r\n", script_path.c_str(),
                     message_text(dump));
        engine.restore(L, top);
        return 1;
    }

    // dump points into a string on the Lua stack, so restore waits until the chunk is appended.
    int appended = append_chunk(ctx, "Script", script_path, path,
                                {reinterpret_cast<const std::uint8_t*>(dump), dump_length});
    engine.restore(L, top);
    return appended;
}

int append_chunk(PackContext& ctx, const char* kind, const std::string& source_path,
                 const std::string& name, std::span<const std::uint8_t> bytes)
{
    HeapBuffer compressed;
    std::size_t compressed_size = 0;
    if (!deflate_dump(ctx.deflater, reinterpret_cast<const char*>(bytes.data()), bytes.size(),
                      compressed, compressed_size))
        return report_write_problem(ctx.options.output_path);
    if (compressed_size > payload::max_chunk_size) {
        std::fprintf(stderr, "%s %s is too large to embed\r\n", kind, source_path.c_str());
        return 1;
    }
    // The chunk must end within max_position, because its offset is stored in 32 bits.
    if (ctx.output.position() + compressed_size > payload::max_position)
        return report_output_too_large(ctx.options.output_path);

    ctx.entry.chunk_offset = static_cast<std::uint32_t>(ctx.output.position());
    ctx.entry.set_chunk_size(static_cast<std::uint32_t>(compressed_size));
    bool written = ctx.output.write({compressed.get(), compressed_size});
    compressed.reset();
    if (!written)
        return report_write_problem(ctx.options.output_path);

    if (!ctx.options.quiet) {
        std::printf("%s: %d => %d (%d%%)\r\n", name.c_str(), static_cast<int>(bytes.size()),
                    static_cast<int>(compressed_size),
                    report_saving(static_cast<int>(bytes.size()), static_cast<int>(compressed_size)));
    }

    // The directory entry is appended last, only once its chunk has been written.
    if (!ctx.directory.append(ctx.entry, name))
        return report_write_problem(ctx.options.output_path);
    return 0;
}

int start_engine(PackContext& ctx)
{
    // The state lives in ctx and is used for every script that follows.
    ctx.lua_state = ctx.engine->open();
    if (ctx.lua_state == nullptr) {
        std::fputs("Couldn't start the Lua engine\r\n", stderr);
        return 1;
    }
    return 0;
}

// Each script is compiled from the same state: a full collection before
// it, the collector stopped while it is compiled and dumped. So its dump
// depends on the scripts before it, never on when the collector happened
// to run: a string the collector frees mid-compilation gets a new string
// ID when it is made again, and string keys of a table constructor are
// dumped in the order of their IDs.
int compile_scripts(PackContext& ctx, std::vector<Script>& scripts, std::vector<CModule>& modules)
{
    // A C module is matched only when its script index is the next one reached, so modules must be
    // in script order.
    auto module = modules.begin();
    for (std::size_t i = 0; i < scripts.size(); i++) {
        Script& script = scripts[i];
        if (module != modules.end() && module->script == i) {
            if (append_c_module(ctx, script, *module++) != 0)
                return 1;
            continue;
        }
        ctx.engine->collect(ctx.lua_state);
        if (compile_script(ctx, script.path, script.name_path) != 0)
            return 1;
    }
    return 0;
}
