// The options that give a Windows program its own icon, version
// information and manifest: --icon, the version options, --execution-level
// and --manifest.
#pragma once

#include <string>

struct ResourceOptions {
    std::string icon_path;
    std::string manifest_path;
    std::string execution_level;
    std::string product_name;
    std::string product_version;
    std::string file_version;
    std::string file_description;
    std::string company_name;
    std::string copyright;
    // The first of these options given, for a message; empty when none was.
    std::string first_given;

    bool any() const { return !first_given.empty(); }
};

enum class ResourceOption { no_match, matched, failed };

// Matches argv[i] against the resource options ("--icon FILE", ...,
// "--name=VALUE" too) and checks the value. failed has been reported.
ResourceOption read_resource_option(int argc, char** argv, int& i, ResourceOptions& options);
