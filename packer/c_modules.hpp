// C modules packed beside the scripts: shared libraries given where scripts
// are given (a ".so" for a Linux base, a ".dll" for a Windows one), each
// stored as a chunk of its own, the library's bytes deflated like a dump,
// under the module name its path gives. Every C module is read and checked
// against the base before anything is written.
#pragma once

#include "../executables/library_facts.hpp"
#include "pack_context.hpp"
#include "script_selection.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The ending of the C module files a base takes: ".so" for an ELF base,
// ".dll" for a Windows one, none for any other file.
std::string_view c_module_ending(std::span<const std::uint8_t> base_head);

// The same for the base at path, read from its first bytes; none when it
// cannot be read (opening it later says so).
std::string_view c_module_ending_of(const std::string& base_path);

// Whether a library is built for the base whose first bytes are given:
// the same format and machine (and for ELF the same class and encoding).
bool library_fits_base(const payload::LibraryFacts& facts, std::span<const std::uint8_t> base_head);

struct CModule {
    std::size_t script = 0;            // its place among the scripts
    std::vector<std::uint8_t> bytes;   // the library as checked, packed as read
    payload::LibraryFacts facts;
    std::string name;                  // its module name
    std::uint32_t chunk_offset = 0;    // where its chunk went, once appended
    std::uint32_t chunk_size = 0;
};

// Reads every C module among the scripts and checks it: a shared library
// for the base's system and machine, under the base's ending; the main
// script is none; no script has the name of a C module that has the opener
// for that name (both would answer require). Yields 0, or 1 once the first
// failure has been reported, naming the file.
int check_c_modules(std::span<const std::uint8_t> base_head, const std::string& base_path,
                    const std::vector<Script>& scripts, std::vector<CModule>& modules);

// Reads and checks the C module scripts[index], as check_c_modules does
// each, and appends it to modules. Yields 0, or 1 once the failure has been
// reported, naming the file.
int check_c_module(std::span<const std::uint8_t> base_head, const std::string& base_path,
                   const std::vector<Script>& scripts, std::size_t index, std::vector<CModule>& modules);

// Appends a C module's chunk and records its entry, with the report line.
// Yields 0, or 1 once the failure has been reported.
int append_c_module(PackContext& ctx, const Script& script, CModule& module);

// Appends, behind every other entry, an entry under each ELF C module's
// soname (DT_SONAME) that names no module already, pointing at the
// module's chunk: a library that needs it by that name (DT_NEEDED) then
// gets the packed one. Counts them in entry_count.
int append_soname_entries(PackContext& ctx, const std::vector<CModule>& modules);
