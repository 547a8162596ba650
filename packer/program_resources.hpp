// The options that give a Windows program its own icon, version
// information and manifest, and the change they make to the output's copy
// of the base's image: a new resource tree in a new last section.
#pragma once

#include "../payload/ico_file.hpp"

#include <cstdint>
#include <string>
#include <vector>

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

// The files the options name, read and checked before anything is written.
struct ResourceInputs {
    std::vector<std::uint8_t> icon_file;
    std::vector<ico::IconImage> icon_images;
    std::string manifest;
};

// Yields 0, or 1 once the failure has been reported.
int load_resource_inputs(const ResourceOptions& options, ResourceInputs& inputs);

// Gives image (a whole base, certificate table left out) the resources the
// options ask for. base_path and output_path name the files in messages;
// output_path also names the program in its version information. Yields 0,
// or 1 once the failure has been reported.
int apply_resources(std::vector<std::uint8_t>& image, const ResourceOptions& options,
                    const ResourceInputs& inputs, const std::string& base_path,
                    const std::string& output_path);
