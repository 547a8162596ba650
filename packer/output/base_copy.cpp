/*
 * Prepares the base, the first part of every output, and copies it. open_base opens the base and
 * reads its head into the directory buffer. open_output then opens the output and reports a base
 * that could not be read. copy_base trims a signed Windows base to the bytes before its
 * certificate table and clears the head's entry for that table. It then streams the base to the
 * output or, when resources are asked for, gathers the whole image in memory so apply_resources
 * can change it first.
 */
#include "base_copy.hpp"

#include "../../executables/pe_image.hpp"

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

// Marks a copy with no limit, so read_base stops only at the end of the file.
constexpr std::uint64_t whole_base = UINT64_MAX;

int report_base_unreadable(const PackContext& ctx)
{
    std::fprintf(stderr, "Couldn't read base file %s\r\n", ctx.options.base_path.c_str());
    return 1;
}

// How much of the base to copy: all of it, or, for a signed program (a PE
// file whose certificate table ends it), the bytes before the table, with
// the header's entry for the table cleared in the head.
int base_copy_length(const PackContext& ctx, BaseFile& base, const BaseFacts& facts,
                     std::uint64_t& length)
{
    // Every early return of 0 below leaves the base to be copied whole.
    length = whole_base;
    const pe::ImageFacts& image = facts.image;
    if (!facts.windows || image.certificate_size == 0)
        return 0;
    std::FILE* f = base.file.get();
    // The position is just past the head. It is saved and restored so that read_base goes on from
    // there after the size has been measured.
    long here = std::ftell(f);
    if (here < 0 || std::fseek(f, 0, SEEK_END) != 0)
        return 0;  // not a file that can tell its size: copied whole
    long size = std::ftell(f);
    if (std::fseek(f, here, SEEK_SET) != 0 || size < 0)
        return report_base_unreadable(ctx);
    std::uint64_t end = pe::end_before_certificates(image, std::uint64_t(size));
    // The copy is shortened only when end falls below the file's size.
    if (end != std::uint64_t(size)) {
        length = end;
        // The head is changed in memory before read_base hands it on. The output gets the cleared
        // entry, and the base file stays as it was.
        std::fill_n(base.head.begin() + image.security_entry, 8, std::uint8_t(0));
    }
    return 0;
}

enum class CopyStatus { ok, unreadable, unwritable };

// Hands take the base's bytes up to length of them, its head first, then
// the rest through the directory buffer, piece by piece.
CopyStatus read_base(PackContext& ctx, BaseFile& base, std::uint64_t length,
                     const std::function<bool(std::span<const std::uint8_t>)>& take)
{
    // A length shorter than the head cuts the head too.
    std::uint64_t copied = std::min<std::uint64_t>(base.head.size(), length);
    if (!take(base.head.first(static_cast<std::size_t>(copied))))
        return CopyStatus::unwritable;
    // head points into this same buffer, so it must be taken before the first fread below
    // overwrites it.
    std::uint8_t* block = ctx.directory.directory.get();
    std::size_t n;
    while (copied < length &&
           (n = std::fread(block, 1, ctx.directory.directory_capacity, base.file.get())) > 0) {
        auto part = static_cast<std::size_t>(std::min<std::uint64_t>(n, length - copied));
        if (!take({block, part}))
            return CopyStatus::unwritable;
        copied += part;
    }
    // The loop ends at the end of the file or at a read error, and ferror tells the two apart.
    return std::ferror(base.file.get()) ? CopyStatus::unreadable : CopyStatus::ok;
}

int report_copy(const PackContext& ctx, CopyStatus status)
{
    switch (status) {
    case CopyStatus::ok:
        return 0;
    case CopyStatus::unreadable:
        return report_base_unreadable(ctx);
    case CopyStatus::unwritable:
        break;
    }
    return 1;  // the output has reported it
}

}  // namespace

int check_output_is_no_input(const PackContext& ctx, const std::vector<Script>& scripts,
                             const std::vector<DataFile>& data)
{
    const Options& options = ctx.options;
    // An output that does not exist yet cannot be one of the inputs, so nothing is compared.
    auto output = platform::file_id(options.output_path.c_str());
    if (!output)
        return 0;
    // Paths are compared by what platform::file_id gives for them, not by their text, so two
    // spellings of one file still match.
    std::vector<const std::string*> inputs = {&options.base_path};
    if (options.list_source == ListSource::file)
        inputs.push_back(&options.list_path);
    for (const auto& script : scripts)
        inputs.push_back(&script.path);
    for (const auto& file : data)
        inputs.push_back(&file.path);
    for (const auto* file : {&options.resources.icon_path, &options.resources.manifest_path}) {
        if (!file->empty())
            inputs.push_back(file);
    }
    for (const auto* input : inputs) {
        if (platform::file_id(input->c_str()) == output) {
            std::fprintf(stderr, "Output file %s is also an input file\r\n",
                         options.output_path.c_str());
            return 1;
        }
    }
    return 0;
}

void open_base(PackContext& ctx, BaseFile& base)
{
    base.file.reset(std::fopen(ctx.options.base_path.c_str(), "rb"));
    base.head = {};
    // head was emptied above, so a base that cannot be opened leaves it empty.
    if (!base.file) {
        base.unreadable = true;
        return;
    }
    std::uint8_t* block = ctx.directory.directory.get();
    // The read is capped at header_read_size bytes; it gets fewer when the directory buffer is
    // smaller or the file is shorter.
    std::size_t n = std::fread(block, 1, std::min<std::size_t>(ctx.directory.directory_capacity,
                                                               pe::header_read_size),
                               base.file.get());
    base.unreadable = std::ferror(base.file.get()) != 0;
    if (!base.unreadable)
        base.head = {block, n};
}

int open_output(PackContext& ctx, const BaseFile& base)
{
    if (ctx.output.open(ctx.options.output_path) != 0)
        return 1;
    if (base.unreadable)
        return report_base_unreadable(ctx);
    return 0;
}

int copy_base(PackContext& ctx, BaseFile& base, const BaseFacts& facts, const ResourceInputs* resources)
{
    std::uint64_t length = whole_base;
    if (base_copy_length(ctx, base, facts, length) != 0)
        return 1;
    // Without resources, the base streams straight to the output one buffer at a time.
    if (resources == nullptr) {
        auto write = [&](std::span<const std::uint8_t> piece) { return ctx.output.write(piece); };
        int status = report_copy(ctx, read_base(ctx, base, length, write));
        base.file.reset();
        return status;
    }
    // With resources, the whole image is kept in memory, because apply_resources rewrites it
    // before anything is written.
    std::vector<std::uint8_t> image;
    auto keep = [&](std::span<const std::uint8_t> piece) {
        image.insert(image.end(), piece.begin(), piece.end());
        return true;
    };
    int status = report_copy(ctx, read_base(ctx, base, length, keep));
    base.file.reset();
    if (status != 0)
        return status;
    const Options& options = ctx.options;
    if (apply_resources(image, options.resources, *resources, options.base_path,
                        options.output_path) != 0)
        return 1;
    return ctx.output.write(image) ? 0 : 1;
}
