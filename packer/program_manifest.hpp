// A program's application manifest: checked as well-formed XML (expat), and
// its requestedExecutionLevel set, every other byte kept.
#pragma once

#include <string>
#include <string_view>

// The execution levels a manifest can request.
bool is_execution_level(std::string_view level);

// Empty when text is well-formed XML; otherwise what expat found wrong
// and where ("line 3: mismatched tag").
std::string manifest_problem(std::string_view text);

enum class LevelStatus { ok, not_well_formed, no_element, no_level_attribute };

// Sets the level attribute of every requestedExecutionLevel element of
// manifest to level, leaving every other byte as it was.
LevelStatus set_execution_level(std::string& manifest, std::string_view level);
