// The modules a compiled script requires, read from its bytecode: calls of
// the global require with a constant name, and pcall(require, name), the
// two also when taken from the global table (_G.pcall(_G.require, name)). The
// code of each function is read straight through, instruction by
// instruction, keeping track of which registers hold the global require,
// the global pcall, a constant string or a constant string followed by
// something computed. Where paths meet, a register keeps only what they
// all agree on; at the head of a loop, what the loop writes is unknown. An
// upvalue holds what its variable held where the inner function was made,
// when that variable is never assigned after its declaration
// (local require = require, then require "x" in a function). Comments and
// strings are no code, and a local or upvalue named require that holds
// anything else is not the global one: neither is taken for a require.
#pragma once

#include "found_require.hpp"

#include <cstdint>
#include <span>
#include <vector>

// The requires of a whole dump, in the order of their lines (in the order
// of the dump's functions and their code where lines are equal or absent).
ScanStatus find_requires(std::span<const std::uint8_t> dump, std::vector<FoundRequire>& found);
