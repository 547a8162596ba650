/*
 * Writes each C module's chunk through write_chunk and records the chunk's place in the CModule.
 * append_library_entries can then add second directory entries that point at the same bytes.
 */
#include "c_module_chunks.hpp"

#include "chunk_writer.hpp"
#include "../inputs/dll_chains.hpp"
#include "../shared/module_name.hpp"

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

bool append_library_entries(ModuleDirectory& directory, const std::vector<CModule>& modules)
{
    for (const CModule& module : modules) {
        const std::string name =
            module.imported_by_dll ? dll_entry_name(file_name_of(module.path)) : module.facts.soname;
        // A name that is empty, too long or already entered is skipped, so the first module under
        // a name keeps it.
        if (name.empty() || name.size() > payload::max_module_name || directory.holds(name))
            continue;
        if (!directory.enter(name, module.chunk_offset, module.chunk_size))
            return false;
    }
    return true;
}
