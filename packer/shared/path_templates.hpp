// The text of a Lua search path: templates separated by ";", as the
// engine reads LUA_PATH and LUA_CPATH.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The templates of one search path text, in order: ";;" stands for the
// default text; empty templates are skipped.
std::vector<std::string> split_templates(std::string_view text, std::string_view default_text);
