// zemblor: packs Lua scripts behind a runtime stub into one executable.
// The driver: reads the options, selects the scripts, and runs the steps
// of a pack in order.
//
// How a step fails: every step of a pack (each function pack() calls, and
// select_scripts) yields an int, 0 when it succeeded and 1 when it failed,
// having printed its message to the standard error first; the driver then
// stops and exits with 1. A step whose result is a value (the engine
// chosen, the C modules read) puts it into an argument. Opening the base
// and reading its facts report nothing: a base that cannot be read is
// reported once the output is open (open_output).
#include "output/base_copy.hpp"
#include "shared/base_facts.hpp"
#include "inputs/c_module_check.hpp"
#include "engines/compile_engine.hpp"
#include "compile/compile_script.hpp"
#include "output/data_files.hpp"
#include "compile/data_module.hpp"
#include "inputs/dll_chains.hpp"
#include "output/engine_forwarder.hpp"
#include "output/directory_and_trailer.hpp"
#include "compile/follow_requires.hpp"
#include "listing/list_program.hpp"
#include "options/options.hpp"
#include "output/pack_context.hpp"
#include "inputs/module_engine.hpp"
#include "compile/pack_inputs.hpp"
#include "options/program_engine.hpp"
#include "output/program_resources.hpp"
#include "inputs/script_list.hpp"
#include "inputs/script_folders.hpp"
#include "inputs/search_paths.hpp"
#include "options/targets.hpp"
#include "options/usage.hpp"

#include <string>
#include <vector>

namespace {

// --list: the banner unless -q came before it, then the program's listing.
int list(const Options& options)
{
    if (!options.quiet)
        print_banner();
    return list_program(options.listed_program.c_str()) == 0 ? 0 : 1;
}

// The scripts of the command line and the list, folders walked, each named
// under the roots. Yields 0, or 1 once the failure has been reported.
// The C modules a folder holds are the files of the base's ending.
int select_scripts(const Options& options, int argc, char** argv, const BaseFacts& base,
                   std::vector<Script>& scripts)
{
    std::vector<std::string> paths(argv + options.first_script, argv + argc);
    if (options.list_source != ListSource::none && !read_script_list(options, paths))
        return 1;
    return gather_scripts(paths, options.selection, scripts, base.c_module_ending);
}

// Packs every input, those --follow finds included.
int pack_list(PackContext& ctx, PackList& list, const BaseFacts& base)
{
    const FollowOptions& follow = ctx.options.follow;
    if (follow.follow)
        return pack_following(ctx, list, base,
                              search_paths(follow, ctx.options.selection.roots, base.c_module_ending,
                                           base.own_system, ctx.program_engine));
    return pack_inputs(ctx, list);
}

int pack(PackContext& ctx, BaseFile& base, const BaseFacts& facts, PackList& list)
{
    const Options& options = ctx.options;
    std::vector<DataFile> data;
    const DataChecks checks = {options.output_path, facts.windows, options.quiet};
    if (gather_data_files(options.data, options.selection, checks, data) != 0)
        return 1;
    if (check_output_is_no_input(ctx, list.inputs, data) != 0)
        return 1;
    ResourceInputs resources;
    if (options.resources.any() && load_resource_inputs(options.resources, resources) != 0)
        return 1;
    if (open_output(ctx, base) != 0)
        return 1;
    if (options.resources.any() && check_windows_base(facts, options.base_path, options.resources) != 0)
        return 1;
    ProgramEngine& engine = ctx.program_engine;
    if (choose_program_engine(facts, options.base_path, options.target.engine, engine, ctx.engine) != 0)
        return 1;
    if (check_c_modules(facts, options.base_path, list.inputs, list.modules) != 0 ||
        check_module_engines(list.modules, engine) != 0)
        return 1;
    if (copy_base(ctx, base, facts, options.resources.any() ? &resources : nullptr) != 0)
        return 1;
    if (start_engine(ctx) != 0)
        return 1;
    if (pack_list(ctx, list, facts) != 0 || check_module_engines(list.modules, engine) != 0 ||
        link_dll_chains(list.modules) != 0 ||
        pack_engine_forwarder(ctx, facts, options.base_path, list.modules) != 0)
        return 1;
    if (!options.quiet)
        note_foreign_imports(list.modules);
    if ((!data.empty() || ctx.requires_data_module) && pack_data_module(ctx) != 0)
        return 1;
    std::uint32_t data_index = 0;
    if (write_data_files(ctx, data, data_index) != 0)
        return 1;
    return write_directory_and_trailer(ctx, list.modules, data_index);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return print_usage();

    Options options;
    switch (read_options(argc, argv, options)) {
    case OptionsStatus::list:
        return list(options);
    case OptionsStatus::done:
        return 0;
    case OptionsStatus::failed:
        return 1;
    case OptionsStatus::run:
        break;
    }
    if (!options.quiet)
        print_banner();
    if (resolve_target(options.target, options.base_path) != 0)
        return 1;
    PackContext ctx(options);
    if (!ctx.directory.allocate())
        return 1;
    BaseFile base;
    open_base(ctx, base);
    const BaseFacts facts = read_base_facts(base.head);
    PackList list;
    if (select_scripts(options, argc, argv, facts, list.inputs) != 0)
        return 1;
    return pack(ctx, base, facts, list);
}
