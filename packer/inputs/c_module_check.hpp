// C modules given where scripts are given (a ".so" for a Linux base, a
// ".dll" for a Windows one): each read whole and checked against the base
// before its chunk is written, under the module name its path gives.
#pragma once

#include "../../executables/library_facts.hpp"
#include "../../executables/library_route.hpp"
#include "../../executables/program_kind.hpp"
#include "input_file.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct BaseFacts;

// Whether a library is built for a base of this kind: the same format and
// machine (and for ELF the same class and encoding).
bool library_fits_base(const executable::LibraryFacts& facts, const executable::ProgramKind& base);

struct CModule {
    std::size_t script = 0;            // its place among the scripts
    std::vector<std::uint8_t> bytes;   // the library as checked, packed as read
    executable::LibraryFacts facts;
    std::string name;                  // its module name
    std::string path;                  // its file, as given or found
    std::uint32_t chunk_offset = 0;    // where its chunk went, once written
    std::uint32_t chunk_size = 0;
    // Its place among the packed DLLs, once link_dll_chains has found it:
    // the packed DLLs it imports (indices among the modules, each once, in
    // the order of its imports), whether one imports it, and so whether it
    // is in a chain and the route the program loads it by.
    std::vector<std::size_t> dll_imports;
    bool imported_by_dll = false;
    bool chained = false;
    pe::RouteDecision route{pe::Route::memory, pe::RouteReason::none};
};

// Reads every C module among the scripts and checks it: a shared library
// for the base's system and machine, under the base's ending; the main
// script is none; no script has the name of a C module that has the opener
// for that name (both would answer require). Yields 0, or 1 once the first
// failure has been reported, naming the file.
int check_c_modules(const BaseFacts& base, const std::string& base_path,
                    const std::vector<Script>& scripts, std::vector<CModule>& modules);

// Reads and checks the C module scripts[index], as check_c_modules does
// each, and appends it to modules. Yields 0, or 1 once the failure has been
// reported, naming the file.
int check_c_module(const BaseFacts& base, const std::string& base_path,
                   const std::vector<Script>& scripts, std::size_t index, std::vector<CModule>& modules);
