// The change the resource options make to the output's copy of the base's
// image: a new resource tree, with the icon, version information and
// manifest they ask for, in a new last section.
#pragma once

#include "../../executables/ico_file.hpp"
#include "../shared/base_facts.hpp"
#include "../options/resource_options.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// The files the options name, read and checked before anything is written.
struct ResourceInputs {
    std::vector<std::uint8_t> icon_file;
    std::vector<ico::IconImage> icon_images;
    std::string manifest;
};

// Yields 0, or 1 once the failure has been reported.
int load_resource_inputs(const ResourceOptions& options, ResourceInputs& inputs);

// The resource options need a Windows program as base: told before the
// engine is chosen, which for another base could only say the wrong thing.
// Yields 0, or 1 once "Base file ... is not a Windows program" has been
// reported.
int check_windows_base(const BaseFacts& base, const std::string& base_path,
                       const ResourceOptions& options);

// Gives image (a whole base, certificate table left out) the resources the
// options ask for. base_path and output_path name the files in messages;
// output_path also names the program in its version information. Yields 0,
// or 1 once the failure has been reported.
int apply_resources(std::vector<std::uint8_t>& image, const ResourceOptions& options,
                    const ResourceInputs& inputs, const std::string& base_path,
                    const std::string& output_path);
