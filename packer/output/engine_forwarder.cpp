/*
 * Decides whether the program needs the Lua API forwarder DLL. When it does, reads it from the
 * base's folder, checks it and packs it as a chunk under its bare file name. The search stops at
 * the first packed PE module that imports an engine DLL and goes through the system loader, so at
 * most one forwarder is packed. When no module qualifies, nothing is written.
 */
#include "engine_forwarder.hpp"

#include "../../executables/library_route.hpp"
#include "../../executables/pe_imports.hpp"
#include "../shared/base_facts.hpp"
#include "chunk_writer.hpp"
#include "../shared/whole_file.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace {

// A forwarder is a table of jumps: far smaller than any engine.
constexpr std::size_t largest_forwarder = 64 * 1024;

bool imports_engine(const CModule& module)
{
    // True when any DLL the module names as needed passes pe::is_engine_dll.
    return std::any_of(module.facts.needed.begin(), module.facts.needed.end(),
                       [](const std::string& name) { return pe::is_engine_dll(name); });
}

// The first packed DLL that Windows' loader loads and that imports the
// Lua API, or null.
const CModule* first_needing_forwarder(const std::vector<CModule>& modules)
{
    for (const CModule& module : modules) {
        if (module.facts.format == executable::LibraryFormat::pe && imports_engine(module) &&
            module.route.route == pe::Route::system_loader)
            return &module;
    }
    return nullptr;
}

std::string forwarder_path(const std::string& base_path, const char* name)
{
    // Example: a base at /x/base.exe with name lua51.dll gives /x/lua51.dll.
    return (std::filesystem::path(base_path).parent_path() / name).string();
}

// The forwarder's bytes, checked: a DLL for the base's machine, far
// smaller than an engine.
int read_forwarder(const BaseFacts& base, const std::string& path, const char* name, const CModule& needing,
                   std::vector<std::uint8_t>& bytes)
{
    if (read_whole_file(path, bytes) != WholeFileStatus::ok) {
        // The message names the module that caused the need, so the user learns why the file is
        // wanted.
        std::fprintf(stderr,
                     "C module %s loads through Windows' own loader and so needs the forwarder %s, "
                     "which cannot be read\r\n",
                     needing.path.c_str(), path.c_str());
        return 1;
    }
    const executable::LibraryFacts facts = executable::read_library_facts(bytes);
    // All three checks must hold, and any failure gets the same message: it parses as a library,
    // it fits the base's kind, and it is at most 64 KiB.
    if (facts.status != executable::LibraryStatus::library || !library_fits_base(facts, base.kind) ||
        bytes.size() > largest_forwarder) {
        std::fprintf(stderr, "%s is no forwarder of the Lua API for this base: a C module that loads "
                             "through Windows' own loader needs zemblor's %s beside the base\r\n",
                     path.c_str(), name);
        return 1;
    }
    return 0;
}

}  // namespace

const char* forwarder_name(ProgramEngine engine)
{
    // Any engine other than lua54 gets lua51.dll, so LuaJIT programs use that name.
    return engine == ProgramEngine::lua54 ? "lua54.dll" : "lua51.dll";
}

int pack_engine_forwarder(PackContext& ctx, const BaseFacts& base, const std::string& base_path,
                          const std::vector<CModule>& modules)
{
    const CModule* needing = first_needing_forwarder(modules);
    // With no qualifying module, nothing is packed and the call succeeds.
    if (needing == nullptr)
        return 0;
    const char* name = forwarder_name(ctx.program_engine);
    const std::string path = forwarder_path(base_path, name);
    std::vector<std::uint8_t> bytes;
    if (read_forwarder(base, path, name, *needing, bytes) != 0)
        return 1;
    ChunkPlace place;
    // Packed under the bare file name, the same name the file has beside the base.
    return write_chunk(ctx, "C module", path, name, bytes, place);
}
