// Shell-style patterns over the paths of files found in a folder: "*" any
// run of bytes, "/" included; "?" one byte; "[...]" one byte of a set.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// False when a "[" has no closing "]".
bool path_pattern_is_valid(std::string_view pattern);

// Whether the whole path matches the whole pattern. A "\" in the pattern
// stands for the separator "/"; there is no escape character: "[*]"
// matches a "*". Byte by byte and case-sensitive on every host.
bool path_matches(std::string_view pattern, std::string_view path);

// Whether any of the patterns matches the whole path (--exclude).
bool matches_any(const std::vector<std::string>& patterns, std::string_view path);
