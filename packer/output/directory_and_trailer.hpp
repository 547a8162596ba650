// The end of the output: the module directory, completed with its aliases,
// and the trailer that finds it, after the last chunk.
#pragma once

#include "../inputs/c_module_check.hpp"
#include "pack_context.hpp"

#include <cstdint>
#include <vector>

// Appends the init scripts' aliases and the C modules' entries under the
// names other libraries load them by (append_library_entries) to
// the directory, writes it and the trailer and puts the output in place.
// data_index is the offset of the data index, 0 when there is none.
// Yields 0, or 1 once the failure has been reported.
int write_directory_and_trailer(PackContext& ctx, const std::vector<CModule>& modules,
                                std::uint32_t data_index);
