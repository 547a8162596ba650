// The options that give a Windows program its own icon, version
// information and manifest, read and checked as they are met.
#include "resource_options.hpp"

#include "command_line.hpp"
#include "../shared/program_manifest.hpp"
#include "../shared/version_info.hpp"

#include <cstdio>

namespace {

// Pairs an option name with the ResourceOptions string it fills through a pointer to member, so
// one loop reads every option.
struct TextOption {
    const char* name;
    std::string ResourceOptions::*field;
};

// Every option here takes one text value. The order only decides which name long_option tries
// first.
constexpr TextOption text_options[] = {
    {"--icon", &ResourceOptions::icon_path},
    {"--manifest", &ResourceOptions::manifest_path},
    {"--execution-level", &ResourceOptions::execution_level},
    {"--product-name", &ResourceOptions::product_name},
    {"--product-version", &ResourceOptions::product_version},
    {"--file-version", &ResourceOptions::file_version},
    {"--file-description", &ResourceOptions::file_description},
    {"--company-name", &ResourceOptions::company_name},
    {"--copyright", &ResourceOptions::copyright},
};

bool is_version_option(std::string_view name)
{
    return name == "--product-version" || name == "--file-version";
}

// Checks an option's value as it is read.
bool check_value(std::string_view name, const std::string& value)
{
    // Checked first, so an empty version or execution level gets this message rather than the
    // later ones.
    if (value.empty()) {
        std::fprintf(stderr, "Option %.*s needs a value that is not empty\r\n",
                     int(name.size()), name.data());
        return false;
    }
    // numbers is filled but unused here; parse_version only decides whether a version value
    // passes.
    VersionNumbers numbers;
    if (is_version_option(name) && !parse_version(value, numbers)) {
        std::fprintf(stderr,
                     "Version %s of option %.*s is not one to four numbers from 0 to 65535 "
                     "separated by dots\r\n",
                     value.c_str(), int(name.size()), name.data());
        return false;
    }
    if (name == "--execution-level" && !is_execution_level(value)) {
        std::fprintf(stderr,
                     "Unknown execution level %s: use asInvoker, highestAvailable or "
                     "requireAdministrator\r\n",
                     value.c_str());
        return false;
    }
    // Every value, paths included, must convert to UTF-16. The converted text is dropped, and only
    // success counts.
    std::u16string text;
    if (!utf8_to_utf16(value, text)) {
        std::fprintf(stderr, "The value of option %.*s is not UTF-8 text\r\n", int(name.size()),
                     name.data());
        return false;
    }
    return true;
}

}  // namespace

ResourceOption read_resource_option(int argc, char** argv, int& i, ResourceOptions& options)
{
    for (const auto& option : text_options) {
        std::string value;
        switch (long_option(argc, argv, i, option.name, value)) {
        case LongOption::no_match:
            continue;
        case LongOption::missing_value:
            return ResourceOption::failed;
        case LongOption::matched:
            break;
        }
        // The value is checked before it is stored, so a refused value leaves options unchanged.
        if (!check_value(option.name, value))
            return ResourceOption::failed;
        // A repeated option overwrites its earlier value.
        options.*option.field = value;
        if (options.first_given.empty())
            options.first_given = option.name;
        return ResourceOption::matched;
    }
    return ResourceOption::no_match;
}
