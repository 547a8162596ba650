// A require found in a script's bytecode, as both engines' scans report
// it, and how a scan of a dump ended.
#pragma once

#include <cstdint>
#include <string>

enum class RequireKind {
    constant,  // require "x": name is the module
    prefix,    // require("x." .. rest): name is the constant part
    computed,  // any other argument: name is empty
};

struct FoundRequire {
    RequireKind kind;
    std::string name;
    std::uint32_t line;  // 0 when the dump carries no line information
};

enum class ScanStatus { ok, not_bytecode, malformed };
