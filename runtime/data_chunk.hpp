// The Lua side of zemblor.data; the build makes its bytes from
// examples/zemblor/data.lua.
#pragma once

#include <cstddef>

extern const unsigned char data_chunk[];
extern const std::size_t data_chunk_size;
