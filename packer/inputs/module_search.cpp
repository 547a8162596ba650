/*
 * Maps module names to files along search templates, and back. find_module_file fills a template's
 * "?" with the dotted name turned into path steps and takes the first template that names a
 * regular file. modules_under_prefix works the other way: for each template with a single "?" it
 * lists the files below the deepest folder fixed by the template and prefix. It turns the part
 * that stood for "?" back into a dotted name, keeps the names under the prefix that no exclude
 * matches, and drops init aliases. "/" always separates; "\\" separates only under the host's path
 * rules.
 */
#include "module_search.hpp"

#include "../../platform/own_folder.hpp"
#include "../../platform/platform.hpp"
#include "../shared/init_alias.hpp"
#include "../shared/path_pattern.hpp"
#include "script_roots.hpp"

#include <algorithm>
#include <set>

namespace {

bool is_separator(char c)
{
    return c == '/' || (c == '\\' && host_path_rules().backslash_separates);
}

std::size_t last_separator(std::string_view path)
{
    // Scans from the end, so this is the index of the last separator, or npos when there is none.
    for (std::size_t i = path.size(); i > 0; i--) {
        if (is_separator(path[i - 1]))
            return i - 1;
    }
    return std::string_view::npos;
}

// Every file below folder, as paths below it with separator between
// steps. Links to folders are not entered.
void files_below(const std::string& folder, const std::string& below, char separator,
                 std::vector<std::string>& files)
{
    std::vector<platform::FolderEntry> entries;
    std::string path = below.empty() ? folder : folder + separator + below;
    // A folder that cannot be listed is passed over silently, so a template whose folder is
    // missing adds no modules.
    if (!platform::list_folder(path, entries))
        return;
    for (const auto& entry : entries) {
        std::string entry_below = below.empty() ? entry.name : below + separator + entry.name;
        // Entries that are neither folders nor regular files are dropped.
        if (entry.kind == platform::EntryKind::folder)
            files_below(folder, entry_below, separator, files);
        else if (entry.kind == platform::EntryKind::file)
            files.push_back(entry_below);
    }
}

bool excluded(std::string below, const std::vector<std::string>& excludes)
{
    // Backslashes become "/" so that exclude patterns are written with "/" on any host.
    std::replace(below.begin(), below.end(), '\\', '/');
    return std::any_of(excludes.begin(), excludes.end(),
                       [&](const std::string& pattern) { return path_matches(pattern, below); });
}

// The modules under prefix that one template (with one "?") names files for.
void modules_of_template(std::string_view tmpl, std::string_view prefix, const std::vector<std::string>& excludes,
                         char separator, std::set<std::string>& names)
{
    // The caller passes only templates with exactly one "?", so mark is never npos here.
    const std::size_t mark = tmpl.find('?');
    const std::string_view before = tmpl.substr(0, mark), after = tmpl.substr(mark + 1);
    // Example: template "/usr/share/lua/5.1/?.lua", prefix "x." and separator '/' give start
    // "/usr/share/lua/5.1/x/" and folder "/usr/share/lua/5.1/x/", so only that folder's tree is
    // listed.
    const std::string start = std::string(before) + template_file("?", prefix, separator);
    const std::size_t cut = last_separator(start);
    // When start has no separator, the current folder is listed and file paths are used as listed.
    const std::string folder = cut == std::string::npos ? "." : start.substr(0, cut + 1);
    // The length of the template's folder part; exclude patterns see the path below it, such as
    // "x/y.lua".
    const std::size_t template_folder = last_separator(before) == std::string_view::npos ? 0 : last_separator(before) + 1;

    std::vector<std::string> files;
    files_below(folder, "", separator, files);
    for (const auto& file : files) {
        std::string path = cut == std::string::npos ? file : folder + file;
        // The length check keeps the substr arithmetic below in range.
        if (path.size() < before.size() + after.size() || !path.starts_with(start) || !path.ends_with(after))
            continue;
        // middle is what "?" stood for: ".../x/y.lua" gives "x/y", then name "x.y".
        std::string middle = path.substr(before.size(), path.size() - before.size() - after.size());
        if (middle.find('.') != std::string::npos)
            continue;  // no dotted name leads to it
        std::string name = middle;
        for (char& c : name) {
            if (is_separator(c))
                c = '.';
        }
        // A name must be longer than the prefix, so "x." itself is never reported.
        if (name.size() <= prefix.size() || !name.starts_with(prefix))
            continue;
        if (!excluded(path.substr(template_folder), excludes))
            names.insert(name);
    }
}

}  // namespace

// Every "?" in the template is replaced, not only the first.
std::string template_file(std::string_view tmpl, std::string_view module, char separator)
{
    std::string steps(module);
    std::replace(steps.begin(), steps.end(), '.', separator);
    std::string file;
    for (char c : tmpl) {
        if (c == '?')
            file += steps;
        else
            file += c;
    }
    return file;
}

bool names_package_init(std::string_view tmpl)
{
    // Looks at the last "?". Example: "./?/init.lua" has "/" after it and rest "init.lua", which
    // begins with "init." and has no separator, so it qualifies; "./?.lua" does not.
    std::size_t mark = tmpl.rfind('?');
    if (mark == std::string_view::npos || mark + 1 >= tmpl.size() || !is_separator(tmpl[mark + 1]))
        return false;
    std::string_view rest = tmpl.substr(mark + 2);
    return rest.starts_with("init.") && last_separator(rest) == std::string_view::npos;
}

FoundFile find_module_file(const std::vector<std::string>& templates, std::string_view module, char separator)
{
    for (const auto& tmpl : templates) {
        // A template without "?" is skipped here even if it names an existing file.
        if (tmpl.find('?') == std::string::npos)
            continue;
        std::string path = template_file(tmpl, module, separator);
        if (platform::is_regular_file(path.c_str()))
            return {path, tmpl};
    }
    // An empty FoundFile when no template names a regular file.
    return {};
}

std::vector<std::string> modules_under_prefix(const std::vector<std::string>& templates, std::string_view prefix,
                                              const std::vector<std::string>& excludes, char separator)
{
    std::set<std::string> names;
    for (const auto& tmpl : templates) {
        // Templates with no "?" or with several are not searched.
        if (std::count(tmpl.begin(), tmpl.end(), '?') == 1)
            modules_of_template(tmpl, prefix, excludes, separator, names);
    }
    // A package found as "a.b" through "?/init.lua" is not found again as
    // "a.b.init" through "?.lua": it is one module, and packing it brings
    // both names.
    std::vector<std::string> modules;
    // The set keeps names in byte order and each once; a name is dropped only when its alias was
    // found as well.
    for (const auto& name : names) {
        std::string_view alias = init_alias(name);
        if (alias.empty() || names.count(std::string(alias)) == 0)
            modules.push_back(name);
    }
    return modules;
}
