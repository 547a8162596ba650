// The base the output starts with: a runtime stub (or any file given with
// -b), copied whole, or without the certificate table of a signed program,
// and with the resources the options ask for laid into its image.
#pragma once

#include "../../platform/platform.hpp"
#include "../shared/base_facts.hpp"
#include "data_files.hpp"
#include "pack_context.hpp"
#include "program_resources.hpp"
#include "../inputs/input_file.hpp"

#include <cstdint>
#include <span>
#include <vector>

struct BaseFile {
    platform::File file;
    // Its first bytes, read into the directory buffer before that holds any
    // entry: every header the packer looks at lies in them.
    std::span<std::uint8_t> head;
    // It could not be opened, or its head not read (head is then empty).
    bool unreadable = false;
};

// An output that is the same file as the base, a script, the list, a
// resource file or a data file (an earlier output in a folder given with
// --data) is refused. Yields 0, or 1 once that has been reported.
int check_output_is_no_input(const PackContext& ctx, const std::vector<Script>& scripts,
                             const std::vector<DataFile>& data);

// Opens the base and reads its head (read_base_facts reads what it tells),
// before the scripts are selected: the head tells which files of a folder
// are C modules. A base that cannot be read is reported by open_output.
void open_base(PackContext& ctx, BaseFile& base);

// Opens the output; then reports a base that open_base could not read.
// Yields 0, or 1 once the failure has been reported.
int open_output(PackContext& ctx, const BaseFile& base);

// Writes the base to the output and closes it. A signed program loses its
// certificate table and the header's entry for it: the output is then an
// unsigned program, ready to be signed with its scripts. With resources,
// the image gets them first. facts: those of the base's head. Yields 0, or
// 1 once the failure has been reported.
int copy_base(PackContext& ctx, BaseFile& base, const BaseFacts& facts, const ResourceInputs* resources);
