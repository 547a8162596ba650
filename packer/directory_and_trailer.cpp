/*
 * Writes the module directory after the last chunk, then the trailer that records where the
 * directory starts and how long it is, then finishes the output.
 */
#include "directory_and_trailer.hpp"

int write_directory_and_trailer(PackContext& ctx)
{
    const std::string& output_path = ctx.options.output_path;
    auto directory = ctx.directory.bytes();
    // This check runs before anything is written, so an output that is too large gets neither a
    // directory nor a trailer.
    if (ctx.output.position() + directory.size() + payload::trailer_size > payload::max_position)
        return report_output_too_large(output_path);
    ctx.trailer.directory_offset = static_cast<std::uint32_t>(ctx.output.position());
    ctx.trailer.directory_size = ctx.directory.directory_used;
    if (!ctx.output.write(directory))
        return report_write_problem(output_path);
    auto trailer = payload::encode_trailer(ctx.trailer);
    if (!ctx.output.write(trailer))
        return report_write_problem(output_path);
    if (!ctx.output.finish())
        return report_write_problem(output_path);
    return 0;
}
