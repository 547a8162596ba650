// zemblor: packs Lua scripts behind a runtime stub into one executable.
#include "../payload/pe_image.hpp"
#include "base_layout.hpp"
#include "options.hpp"
#include "pack_context.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

namespace {

bool read_stream(std::FILE* f, std::string& text)
{
    char block[4096];
    std::size_t n;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0)
        text.append(block, n);
    return !std::ferror(f);
}

// The script list, read whole before anything is written.
bool read_script_list(const Options& options, std::vector<std::string>& paths)
{
    std::string text;
    bool ok;
    if (options.list_source == ListSource::standard_input) {
        ok = read_stream(stdin, text);
    } else {
        platform::File f(std::fopen(options.list_path.c_str(), "rb"));
        ok = f && read_stream(f.get(), text);
    }
    if (!ok) {
        const char* name = options.list_source == ListSource::file ? options.list_path.c_str()
                                                                   : "(standard input)";
        std::fprintf(stderr, "Couldn't read script list %s\r\n", name);
        return false;
    }
    auto listed = split_script_list(text);
    paths.insert(paths.end(), listed.begin(), listed.end());
    return true;
}

// Refuses an output that is the same file as the base, a script or the list.
bool output_is_an_input(const PackContext& ctx, const Options& options,
                        const std::vector<Script>& scripts)
{
    auto output = platform::file_id(ctx.output_path.c_str());
    if (!output)
        return false;
    std::vector<const std::string*> inputs = {&options.base_path};
    if (options.list_source == ListSource::file)
        inputs.push_back(&options.list_path);
    for (const auto& script : scripts)
        inputs.push_back(&script.path);
    for (const auto* file : {&options.resources.icon_path, &options.resources.manifest_path}) {
        if (!file->empty())
            inputs.push_back(file);
    }
    for (const auto* input : inputs) {
        if (platform::file_id(input->c_str()) == output) {
            std::fprintf(stderr, "Output file %s is also an input file\r\n",
                         ctx.output_path.c_str());
            return true;
        }
    }
    return false;
}

int report_base_unreadable(const Options& options)
{
    std::fprintf(stderr, "Couldn't read base file %s\r\n", options.base_path.c_str());
    return 1;
}

// Reads the base's first block into the directory buffer, before it holds
// any entry: it holds every header the packer looks at.
int read_base_head(PackContext& ctx, std::FILE* base, const Options& options,
                   std::span<std::uint8_t>& head)
{
    std::uint8_t* block = ctx.directory.directory.get();
    std::size_t n = std::fread(block, 1, std::min<std::size_t>(ctx.directory.directory_capacity,
                                                               pe::header_read_size), base);
    if (std::ferror(base))
        return report_base_unreadable(options);
    head = {block, n};
    return 0;
}

// The resource options need a Windows program as base: told before the
// engine is chosen, which for such a base could only say the wrong thing.
bool is_windows_program(std::span<const std::uint8_t> head, const Options& options)
{
    pe::ImageFacts image;
    if (pe::read_image_facts(head, image))
        return true;
    std::fprintf(stderr, "Base file %s is not a Windows program: option %s needs one\r\n",
                 options.base_path.c_str(), options.resources.first_given.c_str());
    return false;
}

// The engine whose dumps the base can load. A 32-bit packer has no engine
// for a 64-bit base, and the arm64 packer none for a 32-bit one (its engine
// builds only with GC64 frames): each refuses before it writes anything,
// rather than write a program that cannot load its own scripts.
int choose_engine(PackContext& ctx, std::span<const std::uint8_t> head, const Options& options)
{
    const BaseLayout layout = base_layout(head);
    const CompileEngine* engine = engine_for(layout);
    if (engine == nullptr && layout == BaseLayout::layout_32bit) {
        std::fprintf(stderr,
                     "Base file %s is a 32-bit program: this zemblor compiles for 64-bit "
                     "programs only; use the zemblor for Linux x86-64 or Windows\r\n",
                     options.base_path.c_str());
        return 1;
    }
    if (engine == nullptr) {
        std::fprintf(stderr,
                     "Base file %s is a 64-bit program: this zemblor compiles for 32-bit "
                     "programs only; use the 64-bit zemblor\r\n",
                     options.base_path.c_str());
        return 1;
    }
    ctx.engine = engine;
    return 0;
}

constexpr std::uint64_t whole_base = UINT64_MAX;

// How much of the base to copy: all of it, or, for a signed program (a PE
// file whose certificate table ends it), the bytes before the table, with
// the header's entry for the table cleared in head. The output is then an
// unsigned program, ready to be signed with its scripts.
int base_copy_length(std::FILE* base, std::span<std::uint8_t> head, const Options& options,
                     std::uint64_t& length)
{
    length = whole_base;
    pe::ImageFacts image;
    if (!pe::read_image_facts(head, image) || image.certificate_size == 0)
        return 0;
    long here = std::ftell(base);
    if (here < 0 || std::fseek(base, 0, SEEK_END) != 0)
        return 0;  // not a file that can tell its size: copied whole
    long size = std::ftell(base);
    if (std::fseek(base, here, SEEK_SET) != 0 || size < 0)
        return report_base_unreadable(options);
    std::uint64_t end = pe::end_before_certificates(image, std::uint64_t(size));
    if (end != std::uint64_t(size)) {
        length = end;
        std::fill_n(head.begin() + image.security_entry, 8, std::uint8_t(0));
    }
    return 0;
}

// Writes the head and copies the rest of the base, up to length bytes,
// through the directory buffer.
int copy_base(PackContext& ctx, std::FILE* base, std::span<const std::uint8_t> head,
              std::uint64_t length, const Options& options)
{
    std::uint64_t copied = std::min<std::uint64_t>(head.size(), length);
    if (!ctx.output.write(head.first(copied)))
        return report_write_problem(ctx);
    std::uint8_t* block = ctx.directory.directory.get();
    std::size_t n;
    while (copied < length &&
           (n = std::fread(block, 1, ctx.directory.directory_capacity, base)) > 0) {
        std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(n, length - copied));
        if (!ctx.output.write({block, part}))
            return report_write_problem(ctx);
        copied += part;
    }
    if (std::ferror(base))
        return report_base_unreadable(options);
    return 0;
}

// Copies the base, up to length bytes, with the resources the options ask
// for laid into its image.
int copy_base_with_resources(PackContext& ctx, std::FILE* base, std::span<const std::uint8_t> head,
                             std::uint64_t length, const Options& options,
                             const ResourceInputs& inputs)
{
    std::vector<std::uint8_t> image(head.begin(),
                                    head.begin() + std::min<std::uint64_t>(head.size(), length));
    std::uint8_t* block = ctx.directory.directory.get();
    std::size_t n;
    while (image.size() < length &&
           (n = std::fread(block, 1, ctx.directory.directory_capacity, base)) > 0) {
        std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(n, length - image.size()));
        image.insert(image.end(), block, block + part);
    }
    if (std::ferror(base))
        return report_base_unreadable(options);
    if (apply_resources(image, options.resources, inputs, options.base_path, ctx.output_path) != 0)
        return 1;
    if (!ctx.output.write(image))
        return report_write_problem(ctx);
    return 0;
}

int open_output_and_base(PackContext& ctx, const Options& options, platform::File& base)
{
    bool output_opened = ctx.output.open(ctx.output_path);
    base.reset(std::fopen(options.base_path.c_str(), "rb"));
    if (!output_opened) {
        std::fprintf(stderr, "Couldn't open output file %s\r\n", ctx.output_path.c_str());
        return 1;
    }
    if (!base)
        return report_base_unreadable(options);
    return 0;
}

// Opens the chosen engine's state, string.dump on top of its stack.
int start_engine(PackContext& ctx)
{
    ctx.lua_state = ctx.engine->open();
    if (ctx.lua_state == nullptr) {
        std::fputs("Couldn't start the Lua engine\r\n", stderr);
        return 1;
    }
    return 0;
}

// Compiles the scripts in order, each one from the same state: a full
// collection before it, the collector stopped while it is compiled and
// dumped. So its dump depends on the scripts before it, never on when the
// collector happened to run: a string the collector frees mid-compilation
// gets a new string ID when it is made again, and string keys of a table
// constructor are dumped in the order of their IDs.
int compile_all(PackContext& ctx, std::vector<Script>& scripts)
{
    for (auto& script : scripts) {
        ctx.engine->collect(ctx.lua_state);
        if (compile_script(ctx, script.path, script.name_path) != 0)
            return 1;
    }
    return 0;
}

int write_directory_and_trailer(PackContext& ctx)
{
    auto directory = ctx.directory.bytes();
    if (ctx.output.position() + directory.size() + payload::trailer_size > payload::max_position) {
        std::fprintf(stderr, "Output file %s would reach 2 GiB\r\n", ctx.output_path.c_str());
        return 1;
    }
    ctx.trailer.directory_offset = static_cast<std::uint32_t>(ctx.output.position());
    ctx.trailer.directory_size = ctx.directory.directory_used;
    if (!ctx.output.write(directory))
        return report_write_problem(ctx);
    auto trailer = payload::encode_trailer(ctx.trailer);
    if (std::fwrite(trailer.data(), trailer.size(), 1, ctx.output.stream()) != 1)
        return report_write_problem(ctx);
    if (!ctx.output.finish())
        return report_write_problem(ctx);
    return 0;
}

int pack(PackContext& ctx, const Options& options, std::vector<Script>& scripts)
{
    if (output_is_an_input(ctx, options, scripts))
        return 1;
    ResourceInputs inputs;
    if (options.resources.any() && load_resource_inputs(options.resources, inputs) != 0)
        return 1;
    platform::File base;
    if (open_output_and_base(ctx, options, base) != 0)
        return 1;
    std::span<std::uint8_t> head;
    if (read_base_head(ctx, base.get(), options, head) != 0)
        return 1;
    if (options.resources.any() && !is_windows_program(head, options))
        return 1;
    if (choose_engine(ctx, head, options) != 0)
        return 1;
    std::uint64_t length = whole_base;
    if (base_copy_length(base.get(), head, options, length) != 0)
        return 1;
    if (options.resources.any()) {
        if (copy_base_with_resources(ctx, base.get(), head, length, options, inputs) != 0)
            return 1;
    } else if (copy_base(ctx, base.get(), head, length, options) != 0) {
        return 1;
    }
    base.reset();
    if (start_engine(ctx) != 0)
        return 1;
    if (compile_all(ctx, scripts) != 0)
        return 1;
    if (append_init_aliases(ctx) != 0)
        return 1;
    return write_directory_and_trailer(ctx);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return print_usage();

    PackContext ctx;
    Options options;
    switch (read_options(argc, argv, ctx, options)) {
    case OptionsStatus::done:
        return 0;
    case OptionsStatus::failed:
        return 1;
    case OptionsStatus::run:
        break;
    }
    if (!quiet)
        print_banner();
    if (resolve_target(options) != 0)
        return 1;
    if (!ctx.directory.allocate())
        return 1;

    std::vector<std::string> paths(argv + options.first_script, argv + argc);
    if (options.list_source != ListSource::none && !read_script_list(options, paths))
        return 1;
    std::vector<Script> scripts;
    if (gather_scripts(paths, options.selection, scripts) != 0)
        return 1;
    return pack(ctx, options, scripts);
}
