// A program's application manifest: checked as well-formed XML (expat)
// without a document type declaration, and its requestedExecutionLevel
// set, every other byte kept.
#pragma once

#include <string>
#include <string_view>

// The execution levels a manifest can request.
bool is_execution_level(std::string_view level);

// Empty when text is well-formed XML without a document type declaration;
// otherwise what is wrong and where, to follow "Manifest file NAME ":
// "is not well-formed XML: line 3: mismatched tag", or "has a document
// type declaration: line 2: Windows takes no DOCTYPE in a manifest".
std::string manifest_problem(std::string_view text);

enum class LevelStatus { ok, not_well_formed, no_element, no_level_attribute };

// Sets the level attribute of every requestedExecutionLevel element of
// manifest to level, leaving every other byte as it was.
LevelStatus set_execution_level(std::string& manifest, std::string_view level);
