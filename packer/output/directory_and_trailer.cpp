/*
 * Ends the output in three steps. It appends alias and library entries to the directory, then
 * writes the directory followed by the trailer that locates it. Last, it puts the file in place.
 */
#include "directory_and_trailer.hpp"

#include "c_module_chunks.hpp"

int write_directory_and_trailer(PackContext& ctx, const std::vector<CModule>& modules,
                                std::uint32_t data_index)
{
    ModuleDirectory& directory = ctx.directory;
    if (!directory.append_init_aliases() || !append_library_entries(directory, modules))
        return report_write_problem(ctx.options.output_path);
    payload::PayloadTrailer trailer;
    // This is read before the write below, so it is the offset where the directory begins.
    trailer.directory_offset = static_cast<std::uint32_t>(ctx.output.position());
    trailer.directory_size = directory.directory_used;
    trailer.entry_count = directory.entry_count();
    trailer.data_index = data_index;
    auto encoded = payload::encode_trailer(trailer);
    std::vector<std::uint8_t> end(directory.bytes().begin(), directory.bytes().end());
    end.insert(end.end(), encoded.begin(), encoded.end());
    // write has already reported its failure, so no second message is printed.
    if (!ctx.output.write(end))
        return 1;
    if (!ctx.output.finish())
        return report_write_problem(ctx.options.output_path);
    return 0;
}
