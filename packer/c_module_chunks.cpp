/*
 * Writes the chunk for each C module and adds extra directory entries under ELF sonames.
 */
#include "c_module_chunks.hpp"

#include "chunk_writer.hpp"

int pack_c_module(PackContext& ctx, const Script& script, CModule& module)
{
    if (check_module_name(module.name) != 0)
        return 1;
    ChunkPlace place;
    if (write_chunk(ctx, "C module", script.path, module.name, module.bytes, place) != 0)
        return 1;
    module.chunk_offset = place.offset;
    module.chunk_size = place.size;
    return 0;
}

bool append_soname_entries(ModuleDirectory& directory, const std::vector<CModule>& modules)
{
    for (const auto& module : modules) {
        const std::string& soname = module.facts.soname;
        // Sonames that are empty, too long for a module name, or already in the directory are
        // skipped, so an existing entry keeps its chunk.
        if (soname.empty() || soname.size() > payload::max_module_name || directory.holds(soname))
            continue;
        // Entries entered before a failure stay in the directory.
        if (!directory.enter(soname, module.chunk_offset, module.chunk_size))
            return false;
    }
    return true;
}
