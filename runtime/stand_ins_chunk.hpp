// The chunk that puts the stand-ins of the file calls in place; the build
// makes its bytes from stand_ins.lua.
#pragma once

#include <cstddef>

extern const unsigned char stand_ins_chunk[];
extern const std::size_t stand_ins_chunk_size;
