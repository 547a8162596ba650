// Packing the modules the scripts require: as each script is packed, its
// requires are read from its bytecode and the modules found for them
// queued behind the inputs, so they are packed in the order in which they
// are first required, reading the scripts in packing order.
#include "follow_requires.hpp"

#include "../../platform/own_folder.hpp"
#include "../inputs/engine_follow.hpp"
#include "../shared/init_alias.hpp"
#include "../shared/module_name.hpp"
#include "../inputs/module_search.hpp"
#include "../inputs/require_scan.hpp"
#include "data_module.hpp"

#include <cstdio>
#include <set>

namespace {

// How a script came to be packed.
struct Origin {
    bool by_prefix = false;  // found under the constant part of a computed name
    std::string module;      // the name it was required by (queued modules)
};

class Follower : public InputFeeder {
public:
    Follower(PackContext& ctx, PackList& list, const BaseFacts& base, const SearchPaths& paths)
        : ctx(ctx), scripts(list.inputs), modules(list.modules), base(base), paths(paths)
    {
        // The engine's own libraries are there in every program.
        for (const auto& module : builtin_modules(ctx.program_engine))
            known.insert(module);
        // So are the data module's sides: the packer writes its Lua side
        // into a program that requires it, the stub has its C core.
        known.insert(data_module_name);
        known.insert(std::string(data_module_name) + ".core");
        for (const auto& script : scripts) {
            std::string name = script.name_path;
            module_name_from_path(name);
            know(name);
        }
        origins.resize(scripts.size());
    }

    ~Follower() override
    {
        if (trial != nullptr)
            ctx.engine->close(trial);
    }

    // A module found under a prefix is packed only when it compiles.
    bool admits(std::size_t i) override { return !origins[i].by_prefix || compiles(i); }

    // The modules a script requires are queued, or handed on when found
    // along the C path.
    int packed(std::size_t i, const std::string& full_dump) override
    {
        if (scripts[i].kind != InputKind::lua_script)
            return 0;
        const std::string from = scripts[i].path;
        std::vector<FoundRequire> found;
        if (find_engine_requires(ctx.program_engine,
                                 {reinterpret_cast<const std::uint8_t*>(full_dump.data()), full_dump.size()},
                                 found) == ScanStatus::ok)
            follow(found, from);
        return failed ? 1 : 0;
    }

private:
    PackContext& ctx;
    std::vector<Script>& scripts;
    // The C modules among the scripts, in script order; those found along
    // the C path join them as they are found.
    std::vector<CModule>& modules;
    const BaseFacts& base;
    const SearchPaths& paths;
    // Set once a C module found could not be packed: the run stops.
    bool failed = false;
    std::vector<Origin> origins;
    // Every module name packed or queued, the extra names of packages'
    // init scripts among them: such a module is not looked for again.
    std::set<std::string> known;
    // A state of its own in which a module found under a prefix is tried
    // before it is packed: one that fails leaves no trace in ctx's state.
    lua_State* trial = nullptr;

    bool quiet() const { return ctx.options.quiet; }

    void know(const std::string& module)
    {
        known.insert(module);
        std::string_view alias = init_alias(module);
        if (!alias.empty())
            known.insert(std::string(alias));
    }

    // The text a found module's name is made of: its name as required, and
    // for the init script of a package the name with ".init", which also
    // gives the package's own name.
    static std::string name_path_of(const std::string& module, const FoundFile& file)
    {
        return names_package_init(file.tmpl) ? module + ".init.lua" : module + ".lua";
    }

    void queue(const std::string& module, const std::string& path, const std::string& name_path, bool by_prefix)
    {
        std::string name = name_path;
        module_name_from_path(name);
        know(name);
        known.insert(module);
        scripts.push_back({path, name_path});
        origins.push_back({by_prefix, module});
    }

    // The module a require names: queued when found along the Lua path; a
    // C module found along the C path is handed on; otherwise a note.
    void add(const std::string& module, const std::string& from, std::uint32_t line, bool by_prefix)
    {
        if (known.count(module) != 0)
            return;
        const char separator = platform::path_separator();
        FoundFile file = find_module_file(paths.lua, module, separator);
        if (!file.path.empty()) {
            queue(module, file.path, name_path_of(module, file), by_prefix);
            return;
        }
        FoundFile c_module = find_module_file(paths.c, module, separator);
        if (!c_module.path.empty()) {
            hand_on_c_module(module, c_module, from, line);
            return;
        }
        if (!quiet())
            std::fprintf(stderr, "Note: %s:%u: module %s not found\r\n", from.c_str(), line, module.c_str());
    }

    // A C module found along the C path is packed as one given by path:
    // read and checked against the base at once, packed in its turn.
    void hand_on_c_module(const std::string& module, const FoundFile& file, const std::string&,
                          std::uint32_t)
    {
        known.insert(module);
        const std::size_t dot = file.path.rfind('.');
        scripts.push_back({file.path, module + file.path.substr(dot), InputKind::c_module});
        origins.push_back({false, module});
        if (check_c_module(base, ctx.options.base_path, scripts, scripts.size() - 1, modules) != 0)
            failed = true;
    }

    void add_under_prefix(const std::string& prefix, const std::string& from, std::uint32_t line)
    {
        auto modules = modules_under_prefix(paths.lua, prefix, ctx.options.selection.excludes,
                                            platform::path_separator());
        if (!quiet())
            std::fprintf(stderr, "Note: %s:%u: require of \"%s\" and a computed rest: %lu module%s found under it\r\n",
                         from.c_str(), line, prefix.c_str(), static_cast<unsigned long>(modules.size()),
                         modules.size() == 1 ? "" : "s");
        for (const auto& module : modules)
            add(module, from, line, true);
    }

    void follow(const std::vector<FoundRequire>& found, const std::string& from)
    {
        for (const auto& r : found) {
            switch (r.kind) {
            case RequireKind::constant:
                add(r.name, from, r.line, false);
                break;
            case RequireKind::prefix:
                add_under_prefix(r.name, from, r.line);
                break;
            case RequireKind::computed:
                if (!quiet())
                    std::fprintf(stderr, "Note: %s:%u: require of a computed name, not followed\r\n", from.c_str(),
                                 r.line);
                break;
            }
        }
    }

    // Whether a module found under a prefix compiles; one that does not is
    // left out with a note, since no require names it, and may still be
    // found by a later require of its own name.
    bool compiles(std::size_t i)
    {
        const CompileEngine& engine = *ctx.engine;
        if (trial == nullptr)
            trial = engine.open();
        if (trial == nullptr)
            return true;  // compiled in ctx's state, which reports any failure
        const int top = engine.top(trial);
        const char* message = nullptr;
        std::size_t length = 0;
        bool ok = engine.compile(trial, scripts[i].path.c_str(), true, &message, &length, nullptr) == compile_ok;
        if (!ok) {
            const Origin& origin = origins[i];
            if (!quiet())
                std::fprintf(stderr, "Note: module %s left out: it does not compile: %s\r\n", origin.module.c_str(),
                             message != nullptr ? message : "(error object is not a string)");
            std::string name = scripts[i].name_path;
            module_name_from_path(name);
            known.erase(name);
            known.erase(origin.module);
            if (!init_alias(name).empty())
                known.erase(std::string(init_alias(name)));
        }
        engine.restore(trial, top);
        engine.collect(trial);
        return ok;
    }
};

}  // namespace

int pack_following(PackContext& ctx, PackList& list, const BaseFacts& base, const SearchPaths& paths)
{
    Follower follower(ctx, list, base, paths);
    return pack_inputs(ctx, list, &follower);
}
