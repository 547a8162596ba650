#include "init_alias.hpp"

#include <set>

std::string_view init_alias(std::string_view module_name)
{
    constexpr std::string_view suffix = ".init";
    if (module_name.size() <= suffix.size() || !module_name.ends_with(suffix))
        return {};
    return module_name.substr(0, module_name.size() - suffix.size());
}

// Every module but the main script (entry 0) whose name ends in ".init"
// gets its alias, unless a module of that name is packed too: that one
// wins, as "?.lua" comes before "?/init.lua" in Lua's path. Aliases follow
// the script order; two packages of one name give two aliases, and the
// later wins at run time, as for their module names.
std::vector<InitAlias> init_aliases(std::span<const payload::ModuleRecord> modules)
{
    std::set<std::string_view> names;
    for (const auto& module : modules)
        names.insert(module.name);
    std::vector<InitAlias> aliases;
    for (std::size_t i = 1; i < modules.size(); i++) {
        std::string_view alias = init_alias(modules[i].name);
        if (!alias.empty() && names.count(alias) == 0)
            aliases.push_back({std::string(alias), modules[i].chunk_offset, modules[i].chunk_size});
    }
    return aliases;
}
