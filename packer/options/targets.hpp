// Targets: a system the packer packs for, named on the command line
// (--target NAME) instead of a stub file. The packer finds a target's
// runtime stubs relative to its own executable:
//   its own target (the system it runs on): <folder>/../lib/zemblor/, then
//     <folder>/ (an install prefix; a Windows zip or a build's dist/);
//   any other target: <folder>/../lib/zemblor/<target>/, then
//     <folder>/<target>/.
#pragma once

#include "../../executables/program_kind.hpp"
#include "../engines/compile_engine.hpp"
#include "program_engine.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

struct PackTarget {
    const char* name;
    bool windows;       // stubs named runtime-*.exe
    BaseLayout layout;  // the frame layout its stubs' engine loads
};

// What the command line chose: a target (the later of --target and -b
// wins) and whether its windowed stub is wanted.
struct TargetChoice {
    std::string name;         // empty: no target named
    bool windowed = false;    // --windowed
    bool base_named = false;  // -b came after any --target
    EngineChoice engine;      // --engine: whose stubs the target gives
};

// --target NAME: false once an unknown name has been reported.
bool choose_target(TargetChoice& choice, std::string_view name);

// The options taken together: false once a contradiction (--windowed with
// a base named by -b) has been reported.
bool check_target_choice(const TargetChoice& choice);

// Puts the chosen target's stub into base_path. Yields 0 (also when no
// target was chosen), or 1 once a target that is not installed, or that
// this packer has no engine for, has been reported.
int resolve_target(const TargetChoice& choice, std::string& base_path);

// --list-targets: every target, the stubs found for it and where, on the
// standard output. Yields 0, or 1 once a failure has been reported.
int list_targets();

