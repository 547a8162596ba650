// The part of a test script that exercises the tests' module calling back
// into the engine (tests/c_modules/callback.c), required as cb: errors
// crossing its C frames, JIT-compiled code, coroutines, collection.
#pragma once

#include "harness.hpp"

inline const Bytes callback_checks =
    "print(cb.pcall(function() error('inner', 0) end))\n"
    "print(pcall(cb.call, function() error('crossed', 0) end))\n"
    "local ok, e = cb.pcall(cb.call, function() error({'a table'}) end)\n"
    "print(ok, type(e), e[1])\n"
    "print(cb.call(function(a, b) return a + b, a * b end, 6, 7))\n"
    "print(cb.load('local s = 0 for i = 1, 100000 do s = s + i end return s'))\n"
    "print(pcall(cb.load, 'return +'))\n"
    "local t = cb.resume(function(a)\n"
    "  local x = coroutine.yield(a, 'first')\n"
    "  local y = coroutine.yield(x * 10)\n"
    "  return 'done', y\n"
    "end, 7)\n"
    "print(table.concat(t, ' '))\n"
    "print(pcall(cb.resume, function() coroutine.yield(1) error('in a coroutine', 0) end))\n"
    "for i = 1, 100 do cb.box(i) end\n"
    "collectgarbage() collectgarbage()\n"
    "print(cb.collected())\n";
