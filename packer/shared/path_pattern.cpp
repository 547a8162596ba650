#include "path_pattern.hpp"

#include <algorithm>
#include <cstddef>

namespace {

constexpr std::size_t no_set = std::string_view::npos;

char pattern_byte(char c)
{
    return c == '\\' ? '/' : c;
}

// The index of the "]" that closes the set opening at start, or no_set. A
// "]" right after "[" (or after "[!" or "[^") belongs to the set.
std::size_t set_end(std::string_view pattern, std::size_t start)
{
    std::size_t i = start + 1;
    if (i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^'))
        i++;
    if (i < pattern.size() && pattern[i] == ']')
        i++;
    for (; i < pattern.size(); i++) {
        if (pattern[i] == ']')
            return i;
    }
    return no_set;
}

// Whether byte c is in the set pattern[start..end], "[" and "]" included:
// single bytes and ranges "a-z"; "!" or "^" first negates.
bool set_holds(std::string_view pattern, std::size_t start, std::size_t end, char c)
{
    std::size_t i = start + 1;
    bool negated = pattern[i] == '!' || pattern[i] == '^';
    if (negated)
        i++;
    auto byte = static_cast<unsigned char>(c);
    bool found = false;
    while (i < end) {
        auto low = static_cast<unsigned char>(pattern_byte(pattern[i]));
        if (i + 2 < end && pattern[i + 1] == '-') {
            auto high = static_cast<unsigned char>(pattern_byte(pattern[i + 2]));
            found = found || (low <= byte && byte <= high);
            i += 3;
        } else {
            found = found || low == byte;
            i++;
        }
    }
    return found != negated;
}

}  // namespace

bool path_pattern_is_valid(std::string_view pattern)
{
    for (std::size_t i = 0; i < pattern.size(); i++) {
        if (pattern[i] == '[') {
            i = set_end(pattern, i);
            if (i == no_set)
                return false;
        }
    }
    return true;
}

// Iterative matching with one backtrack point: the last "*" seen, retried
// with one more byte of the path each time the rest fails. Linear in
// practice and never recursive, whatever the pattern.
bool path_matches(std::string_view pattern, std::string_view path)
{
    std::size_t p = 0, s = 0;
    std::size_t star = no_set, star_s = 0;
    while (s < path.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            star_s = s;
            continue;
        }
        if (p < pattern.size()) {
            if (pattern[p] == '[') {
                std::size_t end = set_end(pattern, p);
                if (end != no_set && set_holds(pattern, p, end, path[s])) {
                    p = end + 1;
                    s++;
                    continue;
                }
            } else if (pattern[p] == '?' || pattern_byte(pattern[p]) == path[s]) {
                p++;
                s++;
                continue;
            }
        }
        if (star == no_set)
            return false;
        p = star + 1;
        s = ++star_s;
    }
    while (p < pattern.size() && pattern[p] == '*')
        p++;
    return p == pattern.size();
}

bool matches_any(const std::vector<std::string>& patterns, std::string_view path)
{
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const std::string& pattern) { return path_matches(pattern, path); });
}
