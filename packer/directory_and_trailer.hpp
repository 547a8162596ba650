// The end of the output: the module directory and the trailer that finds
// it, after the last chunk.
#pragma once

#include "pack_context.hpp"

// Writes the directory and the trailer and puts the output in place.
// Yields 0, or 1 once the failure has been reported.
int write_directory_and_trailer(PackContext& ctx);
