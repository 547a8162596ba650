// The exclude patterns and the naming below roots on any bytes: the input
// is a pattern (or a root), a NUL, then a path.
#include "packer/shared/path_pattern.hpp"
#include "packer/inputs/script_roots.hpp"

#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t nul = input.find('\0');
    if (nul == std::string_view::npos)
        return 0;
    std::string_view pattern = input.substr(0, nul);
    std::string_view path = input.substr(nul + 1);

    if (path_pattern_is_valid(pattern)) {
        bool matched = path_matches(pattern, path);
        // A pattern always matches itself when it holds no special byte.
        if (pattern.find_first_of("*?[\\") == std::string_view::npos && !path_matches(pattern, pattern))
            __builtin_trap();
        // Any path matches "*" followed by the pattern when the pattern matches it.
        if (matched && !path_matches("*" + std::string(pattern), path))
            __builtin_trap();
    }

    const std::vector<std::string> roots = {std::string(pattern)};
    for (PathRules rules : {PathRules{false, false}, PathRules{true, true}}) {
        std::string below = path_below_root(path, pattern, rules);
        std::string named = name_path(path, roots, rules);
        // Below the root: named from that part; below none: the path as written.
        if (below.empty() ? named != path : named != below)
            __builtin_trap();
    }
    return 0;
}
