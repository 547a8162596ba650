#include "init_alias.hpp"

#include "output_file.hpp"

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

// Appends the aliases behind the entries of the scripts, so that an alias
// never comes between two of them, and counts them in entry_count.
int append_init_aliases(PackContext& ctx)
{
    std::vector<payload::ModuleRecord> modules;
    if (payload::read_directory(ctx.directory.bytes(), ctx.trailer.entry_count, modules) !=
        payload::DirectoryStatus::ok)
        return report_write_problem(ctx.options.output_path);
    // The records point into the directory buffer, which appending moves.
    auto aliases = init_aliases(modules);
    for (const auto& alias : aliases) {
        payload::DirectoryEntry entry;
        entry.chunk_offset = alias.chunk_offset;
        entry.set_chunk_size(alias.chunk_size);
        entry.set_name_length(static_cast<std::uint32_t>(alias.name.size() + 1));
        if (!ctx.directory.append(entry, alias.name))
            return report_write_problem(ctx.options.output_path);
        ctx.trailer.entry_count++;
    }
    return 0;
}
