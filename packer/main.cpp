// zemblor: packs Lua scripts behind a runtime stub into one executable.
// The driver: reads the options, selects the scripts, and runs the steps
// of a pack in order.
#include "base_copy.hpp"
#include "c_modules.hpp"
#include "compile_engine.hpp"
#include "compile_script.hpp"
#include "directory_and_trailer.hpp"
#include "follow.hpp"
#include "init_alias.hpp"
#include "options.hpp"
#include "pack_context.hpp"
#include "program_resources.hpp"
#include "script_list.hpp"
#include "script_selection.hpp"
#include "targets.hpp"
#include "usage.hpp"

#include <string>
#include <vector>

namespace {

// The scripts of the command line and the list, folders walked, each named
// under the roots. Yields 0, or 1 once the failure has been reported.
int select_scripts(const Options& options, int argc, char** argv, std::vector<Script>& scripts)
{
    std::vector<std::string> paths(argv + options.first_script, argv + argc);
    if (options.list_source != ListSource::none && !read_script_list(options, paths))
        return 1;
    return gather_scripts(paths, options.selection, scripts, c_module_ending_of(options.base_path));
}

int pack(PackContext& ctx, std::vector<Script>& scripts)
{
    const Options& options = ctx.options;
    if (output_is_an_input(ctx, scripts))
        return 1;
    ResourceInputs resources;
    if (options.resources.any() && load_resource_inputs(options.resources, resources) != 0)
        return 1;
    BaseFile base;
    if (open_output_and_base(ctx, base) != 0)
        return 1;
    if (options.resources.any() && !is_windows_base(base.head, options.base_path, options.resources))
        return 1;
    ctx.engine = choose_engine(base.head, options.base_path);
    if (ctx.engine == nullptr)
        return 1;
    std::vector<CModule> modules;
    if (check_c_modules(base.head, options.base_path, scripts, modules) != 0)
        return 1;
    const bool own_system_base = is_own_system_base(base.head);
    // The base's head lies in the directory buffer, which the copy reuses:
    // kept for checking the C modules that --follow finds.
    const std::vector<std::uint8_t> base_head(base.head.begin(), base.head.end());
    if (copy_base(ctx, base, options.resources.any() ? &resources : nullptr) != 0)
        return 1;
    if (start_engine(ctx) != 0)
        return 1;
    if (options.follow.follow) {
        if (compile_following(ctx, scripts, modules, base_head,
                              search_paths(options.follow, options.selection.roots, c_module_ending(base_head),
                                           own_system_base)) != 0)
            return 1;
    } else if (compile_scripts(ctx, scripts, modules) != 0) {
        return 1;
    }
    if (append_init_aliases(ctx) != 0 || append_soname_entries(ctx, modules) != 0)
        return 1;
    return write_directory_and_trailer(ctx);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return print_usage();

    Options options;
    switch (read_options(argc, argv, options)) {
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
    std::vector<Script> scripts;
    if (select_scripts(options, argc, argv, scripts) != 0)
        return 1;
    return pack(ctx, scripts);
}
