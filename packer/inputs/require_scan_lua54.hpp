// The modules a script compiled by Lua 5.4 requires, read from its dump
// (with its debug information: the upvalue names tell _ENV): calls of
// the global require with a constant name, or a constant followed by
// something concatenated, and pcall(require, name). Each function's code is
// read straight through, keeping track of which registers hold the global
// require, the global pcall or a constant string; a register written by
// anything else holds something unknown, and every register is unknown
// again at an instruction that a jump reaches.
#pragma once

#include "require_scan.hpp"

#include <cstdint>
#include <span>
#include <vector>

ScanStatus find_requires_lua54(std::span<const std::uint8_t> dump, std::vector<FoundRequire>& found);
