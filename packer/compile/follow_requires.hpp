// --follow: the packer adds the modules the packed scripts require by a
// constant name, found along Lua's search paths, and those modules'
// requires in turn.
#pragma once

#include "../shared/base_facts.hpp"
#include "pack_inputs.hpp"
#include "../inputs/search_paths.hpp"

// Packs the list (pack_inputs) and behind it every module its scripts
// require, found along the paths, in the order in which they are first
// required. A C module found is checked against the base and joins
// list.modules. Yields 0, or 1 once the failure has been reported.
int pack_following(PackContext& ctx, PackList& list, const BaseFacts& base, const SearchPaths& paths);
