// The loader chunk that installs the embedded module searcher; the build
// makes its bytes from loader.lua.
#pragma once

#include <cstddef>

extern const unsigned char loader_chunk[];
extern const std::size_t loader_chunk_size;
