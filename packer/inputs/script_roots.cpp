// Naming a script from its path below a root folder.
#include "script_roots.hpp"

#include "../../executables/ascii_case.hpp"

namespace {

struct PathSteps {
    bool absolute = false;
    std::vector<std::string_view> steps;
};

bool is_separator(char c, PathRules rules)
{
    return c == '/' || (c == '\\' && rules.backslash_separates);
}

// The steps of a path as text: empty and "." steps dropped, a ".." taking
// back the step before it (above the top of an absolute path it is dropped;
// leading ".." steps of a relative path stay).
PathSteps path_steps(std::string_view path, PathRules rules)
{
    PathSteps result;
    result.absolute = !path.empty() && is_separator(path[0], rules);
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = start;
        while (end < path.size() && !is_separator(path[end], rules))
            end++;
        std::string_view step = path.substr(start, end - start);
        if (step == "..") {
            if (!result.steps.empty() && result.steps.back() != "..")
                result.steps.pop_back();
            else if (!result.absolute)
                result.steps.push_back(step);
        } else if (!step.empty() && step != ".") {
            result.steps.push_back(step);
        }
        start = end + 1;
    }
    return result;
}

bool same_step(std::string_view a, std::string_view b, PathRules rules)
{
    return rules.ignore_case ? same_ascii_folded(a, b) : a == b;
}

// How many steps of root lead path to a file below it; 0 when path does
// not lie below root. A root of no steps ("." or "./") counts as one.
std::size_t root_depth(const PathSteps& path, const PathSteps& root, PathRules rules)
{
    if (path.absolute != root.absolute || root.steps.size() >= path.steps.size())
        return 0;
    for (std::size_t i = 0; i < root.steps.size(); i++) {
        if (!same_step(path.steps[i], root.steps[i], rules))
            return 0;
    }
    if (path.steps[root.steps.size()] == "..")
        return 0;  // goes above the root
    return root.steps.size() + 1;
}

std::string joined(const PathSteps& path, std::size_t from)
{
    std::string text;
    for (std::size_t i = from; i < path.steps.size(); i++) {
        if (i > from)
            text += '/';
        text += path.steps[i];
    }
    return text;
}

}  // namespace

PathRules host_path_rules()
{
#ifdef _WIN32
    return {true, true};
#else
    return {false, false};
#endif
}

std::string path_below_root(std::string_view path, std::string_view root, PathRules rules)
{
    PathSteps steps = path_steps(path, rules);
    PathSteps root_steps = path_steps(root, rules);
    if (root_depth(steps, root_steps, rules) == 0)
        return {};
    return joined(steps, root_steps.steps.size());
}

std::string name_path(std::string_view path, const std::vector<std::string>& roots, PathRules rules)
{
    PathSteps steps = path_steps(path, rules);
    std::size_t deepest = 0;
    std::size_t below = 0;
    for (const auto& root : roots) {
        PathSteps root_steps = path_steps(root, rules);
        std::size_t depth = root_depth(steps, root_steps, rules);
        if (depth > deepest) {
            deepest = depth;
            below = root_steps.steps.size();
        }
    }
    if (deepest == 0)
        return std::string(path);
    return joined(steps, below);
}
