/*
 * Walks argv from index 1 while each argument starts with '-', and offers it to the option readers
 * in a fixed order. The first reader that matches consumes the option and any value, moving i.
 * Options that act when reached (-h, -v, --list-targets, --list) return at once, so later
 * arguments are never read. After the loop, the target and follow choices are checked together,
 * and first_script records where the scripts begin.
 */
#include "options.hpp"

#include "command_line.hpp"
#include "usage.hpp"

#include <cstdio>

namespace {

// --list PROGRAM ends the options, as -v does: what follows it is not read.
OptionsStatus list_option(int argc, char** argv, int& i, Options& options)
{
    // The caller reaches here only for --list or --list=...; anything but matched, such as a
    // missing program name, ends in failed.
    if (long_option(argc, argv, i, "--list", options.listed_program) != LongOption::matched)
        return OptionsStatus::failed;
    return OptionsStatus::list;
}

}  // namespace

OptionsStatus read_options(int argc, char** argv, Options& options)
{
    int i = 1;
    std::string target_name;
    // An empty argument has '\0' first and ends the options like a script path. When the loop
    // ends, i is the first script or equals argc when there is none.
    for (; i < argc && argv[i][0] == '-'; i++) {
        std::string_view arg = argv[i];
        // These three take the next argument as it is, even one starting with '-'. A missing one
        // is reported here.
        if (arg == "-o" || arg == "-b" || arg == "-f") {
            if (i + 1 >= argc) {
                report_missing_argument(argv[i]);
                return OptionsStatus::failed;
            }
            const char* value = argv[++i];
            if (arg == "-o") {
                options.output_path = value;
            } else if (arg == "-b") {
                options.base_path = value;
                // -b and --target override each other: -b clears the target name and choose_target
                // clears base_named, so the last one given decides.
                options.target.name.clear();
                options.target.base_named = true;
            } else {
                // -f and -i both set list_source, and the last one given wins.
                options.list_source = ListSource::file;
                options.list_path = value;
            }
        } else if (arg == "-i") {
            options.list_source = ListSource::standard_input;
        } else if (arg == "-g") {
            options.debug_info = true;
        } else if (arg == "-q") {
            options.quiet = true;
        } else if (arg == "-h" || arg == "--help" || arg == "-?") {
            print_usage();
            return OptionsStatus::done;
        } else if (SelectionOption taken = read_selection_option(argc, argv, i, options.selection);
                   taken != SelectionOption::no_match) {
            if (taken == SelectionOption::failed)
                return OptionsStatus::failed;
        } else if (FollowOption taken = read_follow_option(argc, argv, i, options.follow);
                   taken != FollowOption::no_match) {
            if (taken == FollowOption::failed)
                return OptionsStatus::failed;
        } else if (arg == "-v") {
            print_banner();
            return OptionsStatus::done;
        } else if (arg == "--list" || arg.starts_with("--list=")) {
            return list_option(argc, argv, i, options);
        } else if (auto target = long_option(argc, argv, i, "--target", target_name);
                   target != LongOption::no_match) {
            // A missing value was reported by long_option and an unknown name by choose_target.
            if (target == LongOption::missing_value || !choose_target(options.target, target_name))
                return OptionsStatus::failed;
        } else if (EngineOption taken = read_engine_option(argc, argv, i, options.target.engine);
                   taken != EngineOption::no_match) {
            if (taken == EngineOption::failed)
                return OptionsStatus::failed;
        } else if (arg == "--windowed") {
            options.target.windowed = true;
        } else if (arg == "--list-targets") {
            // list_targets prints its own messages; its 1 becomes failed.
            return list_targets() == 0 ? OptionsStatus::done : OptionsStatus::failed;
        } else if (auto r = read_resource_option(argc, argv, i, options.resources);
                   r != ResourceOption::no_match) {
            if (r == ResourceOption::failed)
                return OptionsStatus::failed;
        } else if (DataOption taken = read_data_option(argc, argv, i, options.data);
                   taken != DataOption::no_match) {
            if (taken == DataOption::failed)
                return OptionsStatus::failed;
        } else {
            // Unknown options only warn, and reading goes on with the next argument.
            std::fprintf(stderr, "Warning: unknown option: %s\r\n", argv[i]);
        }
    }
    // These run after the loop because --windowed and -b, or --path and --follow, may come in any
    // order.
    if (!check_target_choice(options.target) || !check_follow_options(options.follow))
        return OptionsStatus::failed;
    options.first_script = i;
    return OptionsStatus::run;
}
