/*
 * Reads options from argv[1] onward and stops at the first argument not starting with '-', whose
 * index becomes options.first_script. Options that take a value accept it as the next argument,
 * and long ones also as "--name=VALUE" through long_option. -h, -v, --list and --list-targets act
 * when reached and end the reading, so later arguments are not read. Every failed return follows a
 * message already printed.
 */
#include "options.hpp"

#include "list_program.hpp"
#include "pack_context.hpp"

#include <cstdio>

namespace {

int report_missing_argument(const char* option)
{
    std::fprintf(stderr, "Missing argument for option %s\r\n", option);
    return 1;
}

// --list PROGRAM acts when reached, as -v does: the banner unless -q came
// before, then the program's listing.
OptionsStatus list_option(int argc, char** argv, int& i)
{
    std::string program;
    // Returns failed for a --list with no value, already reported by long_option; otherwise done
    // when the listing succeeds.
    if (long_option(argc, argv, i, "--list", program) != LongOption::matched)
        return OptionsStatus::failed;
    if (!quiet)
        print_banner();
    return list_program(program.c_str()) == 0 ? OptionsStatus::done : OptionsStatus::failed;
}

}  // namespace

LongOption long_option(int argc, char** argv, int& i, std::string_view name, std::string& value)
{
    std::string_view arg = argv[i];
    if (arg == name) {
        // The bare name needs a following argument; when none is left, nothing is consumed and the
        // fault is reported.
        if (i + 1 >= argc) {
            report_missing_argument(argv[i]);
            return LongOption::missing_value;
        }
        value = argv[++i];
        return LongOption::matched;
    }
    // The size check keeps arg[name.size()] in range; "--target=" matches with an empty value,
    // "--targetx" does not match.
    if (arg.size() > name.size() && arg.substr(0, name.size()) == name && arg[name.size()] == '=') {
        value = arg.substr(name.size() + 1);
        return LongOption::matched;
    }
    return LongOption::no_match;
}

OptionsStatus read_options(int argc, char** argv, PackContext& ctx, Options& options)
{
    int i = 1;
    std::string target_name;
    for (; i < argc && argv[i][0] == '-'; i++) {
        std::string_view arg = argv[i];
        if (arg == "-o" || arg == "-b" || arg == "-f") {
            if (i + 1 >= argc) {
                report_missing_argument(argv[i]);
                return OptionsStatus::failed;
            }
            const char* value = argv[++i];
            if (arg == "-o") {
                ctx.output_path = value;
            } else if (arg == "-b") {
                // -b clears any target name set earlier and marks the base as named;
                // check_target_choice judges the combination after the loop.
                options.base_path = value;
                options.target.name.clear();
                options.target.base_named = true;
            } else {
                options.list_source = ListSource::file;
                options.list_path = value;
            }
        } else if (arg == "-i") {
            options.list_source = ListSource::standard_input;
        } else if (arg == "-g") {
            ctx.debug_info = 1;
        } else if (arg == "-q") {
            quiet = 1;
        } else if (arg == "-h" || arg == "--help" || arg == "-?") {
            print_usage();
            return OptionsStatus::done;
        } else if (SelectionOption taken = read_selection_option(argc, argv, i, options.selection);
                   taken != SelectionOption::no_match) {
            if (taken == SelectionOption::failed)
                return OptionsStatus::failed;
        } else if (arg == "-v") {
            print_banner();
            return OptionsStatus::done;
        } else if (arg == "--list" || arg.starts_with("--list=")) {
            return list_option(argc, argv, i);
        } else if (auto target = long_option(argc, argv, i, "--target", target_name);
                   target != LongOption::no_match) {
            if (target == LongOption::missing_value || !choose_target(options.target, target_name))
                return OptionsStatus::failed;
        } else if (arg == "--windowed") {
            options.target.windowed = true;
        } else if (arg == "--list-targets") {
            return list_targets() == 0 ? OptionsStatus::done : OptionsStatus::failed;
        } else if (auto r = read_resource_option(argc, argv, i, options.resources);
                   r != ResourceOption::no_match) {
            if (r == ResourceOption::failed)
                return OptionsStatus::failed;
        } else {
            // An unknown option only warns; reading goes on with the next argument.
            std::fprintf(stderr, "Warning: unknown option: %s\r\n", argv[i]);
        }
    }
    if (!check_target_choice(options.target))
        return OptionsStatus::failed;
    // i is now the index of the first script path, or argc when no script follows.
    options.first_script = i;
    return OptionsStatus::run;
}
