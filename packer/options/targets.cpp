/*
 * Knows the targets the packer packs for and finds their stub files. choose_target and
 * check_target_choice check the command line. resolve_target then turns the chosen target,
 * --windowed and the engine into a stub path that becomes the base. Stubs are looked for first
 * under lib/zemblor beside the packer's parent folder, then in the packer's own folder, inside a
 * subfolder named for the target unless it is the packer's own system. list_targets prints, for
 * each target, whether it has a compiler and which stubs were found.
 */
#include "targets.hpp"

#include "../../executables/pe_image.hpp"
#include "../../executables/program_kind.hpp"
#include "../../platform/own_folder.hpp"
#include "../shared/own_system.hpp"

#include <cstdio>
#include <optional>
#include <vector>

namespace {

// Each entry holds the name --target accepts, whether the target is Windows (stub names end in
// .exe), and the layout that decides which compiler it needs.
const PackTarget targets[] = {
    {"linux-x86_64", false, BaseLayout::layout_gc64},
    {"windows-i686", true, BaseLayout::layout_32bit},
    {"windows-x86_64", true, BaseLayout::layout_gc64},
    {"linux-aarch64", false, BaseLayout::layout_gc64},
};

enum class StubKind { console, windowed };

// The target of the system this packer was built for: its stubs lie in
// the packer's own folders, not in folders named for the target.
bool is_own(const PackTarget& target)
{
    return std::string_view(target.name) == own_target_name();
}

const PackTarget* find_target(std::string_view name)
{
    for (const auto& target : targets)
        if (name == target.name)
            return &target;
    return nullptr;
}

const char* kind_name(StubKind kind)
{
    return kind == StubKind::console ? "console" : "windowed";
}

// linux-x86_64, console, LuaJIT gives "runtime-console"; windows-i686, windowed, Lua 5.4 gives
// "runtime-windowed-lua5.4.exe".
std::string stub_name(const PackTarget& target, StubKind kind, ProgramEngine engine = ProgramEngine::luajit)
{
    std::string name = kind == StubKind::console ? "runtime-console" : "runtime-windowed";
    name += stub_name_suffix(engine);
    return target.windows ? name + ".exe" : name;
}

// folder and part with a separator between them: a folder ending in a
// separator when part is empty.
std::string join(const std::string& folder, const std::string& part)
{
    // With '/' as separator, join("/opt/bin", "") gives "/opt/bin/", the form stub_folders needs
    // so that a stub name can be appended directly.
    return folder + platform::path_separator() + part;
}

// The folder above folder; a root (or a drive) stays itself.
std::string parent_of(const std::string& folder)
{
    const char* separators = platform::path_separator() == '\\' ? "\\/" : "/";
    // Where the separator is '\', both separators count, so "C:\tools/bin" gives "C:\tools". A
    // folder without any separator is returned unchanged.
    std::size_t at = folder.find_last_of(separators);
    return at == std::string::npos ? folder : folder.substr(0, at);
}

// The folders a target's stubs are looked for in, in order, each ending in
// a separator.
std::vector<std::string> stub_folders(const PackTarget& target, const std::string& own_folder)
{
    // With own folder /usr/bin, installed is /usr/lib/zemblor. The own target then searches
    // /usr/lib/zemblor/ and /usr/bin/, while windows-x86_64 searches
    // /usr/lib/zemblor/windows-x86_64/ and /usr/bin/windows-x86_64/.
    std::string installed = join(join(parent_of(own_folder), "lib"), "zemblor");
    if (is_own(target))
        return {join(installed, ""), join(own_folder, "")};
    return {join(join(installed, target.name), ""), join(join(own_folder, target.name), "")};
}

std::optional<std::string> find_stub(const std::vector<std::string>& folders, const std::string& name)
{
    // The first folder holding a regular file of that name wins, so an installed stub shadows one
    // beside the packer.
    for (const auto& folder : folders) {
        std::string path = folder + name;
        if (platform::is_regular_file(path.c_str()))
            return path;
    }
    return std::nullopt;
}

// "A or B" of the folders looked in.
std::string folders_text(const std::vector<std::string>& folders)
{
    std::string text;
    // Two folders give "A or B", and none gives an empty text.
    for (std::size_t i = 0; i < folders.size(); i++)
        text += (i == 0 ? "" : " or ") + folders[i];
    return text;
}

bool has_engine_for(const PackTarget& target)
{
    // A target whose layout has no compiler in this packer cannot be packed for, whatever stubs
    // exist.
    return engine_for(target.layout) != nullptr;
}

int report_no_own_folder(const char* what)
{
    std::fprintf(stderr, "Couldn't find the folder of this zemblor, where the stubs of %s are\r\n",
                 what);
    return 1;
}

int report_no_engine(const PackTarget& target)
{
    std::fprintf(stderr,
                 "Target %s is for %s programs: %s; zemblor --list-targets shows the targets it "
                 "packs for\r\n",
                 target.name, program_bits(target.layout), no_engine_reason(target.layout).c_str());
    return 1;
}

// other_found: the target's other stub is there, so only this one is missing.
int report_not_installed(const PackTarget& target, StubKind kind, ProgramEngine engine, bool other_found,
                         const std::vector<std::string>& folders)
{
    std::string stub = stub_name(target, kind, engine);
    // other_found changes the wording for a target that has only the other kind of stub.
    std::string what = other_found ? std::string("has no ") + kind_name(kind) + " stub installed"
                                   : std::string("is not installed");
    // A target of LuaJIT stubs only.
    const bool luajit_found = engine != ProgramEngine::luajit &&
                              (find_stub(folders, stub_name(target, StubKind::console)) ||
                               find_stub(folders, stub_name(target, StubKind::windowed)));
    // A LuaJIT stub of either kind is searched for only when the engine is not LuaJIT. If one
    // exists and the other kind is also missing, the message says the engine's stubs are missing
    // rather than the whole target.
    if (!other_found && luajit_found)
        what = std::string("has no ") + engine_name(engine) + " stubs installed";
    std::fprintf(stderr,
                 "Target %s %s: no %s in %s; zemblor --list-targets shows the targets this "
                 "zemblor packs for\r\n",
                 target.name, what.c_str(), stub.c_str(), folders_text(folders).c_str());
    return 1;
}

// The first line of a target in the list: its name and what it is ready for.
void print_target_state(const PackTarget& target, bool console, bool windowed)
{
    const char* state;
    // A missing compiler outranks the stub search: such a target prints the not-for-this-zemblor
    // line even when its stubs exist.
    if (!has_engine_for(target))
        state = nullptr;
    else if (console && windowed)
        state = "ready";
    else if (console)
        state = "console only";
    else if (windowed)
        state = "windowed only";
    else
        state = "not installed";
    std::printf("%s%s: ", target.name, is_own(target) ? " (this system)" : "");
    if (state != nullptr)
        std::printf("%s\r\n", state);
    else
        std::printf("not for this zemblor: it compiles for %s programs only\r\n",
                    other_program_bits(target.layout));
}

// The stubs of Lua 5.4 that a target has, a line each, after its LuaJIT
// ones: "  lua5.4 console   PATH". Nothing when it has none.
void print_other_engine_stubs(const PackTarget& target, const std::vector<std::string>& folders)
{
    const ProgramEngine engine = ProgramEngine::lua54;
    // Only stubs that are found are printed, so a target without Lua 5.4 stubs adds no lines.
    for (StubKind kind : {StubKind::console, StubKind::windowed}) {
        if (auto found = find_stub(folders, stub_name(target, kind, engine)))
            std::printf("  %s %-8s  %s\r\n", engine_name(engine), kind_name(kind), found->c_str());
    }
}

}  // namespace

bool choose_target(TargetChoice& choice, std::string_view name)
{
    if (find_target(name) == nullptr) {
        std::string names;
        // Builds the list of valid names for the message, comma-separated in table order.
        for (const auto& target : targets)
            names += std::string(names.empty() ? "" : ", ") + target.name;
        std::fprintf(stderr, "Unknown target %.*s: the targets are %s\r\n",
                     static_cast<int>(name.size()), name.data(), names.c_str());
        return false;
    }
    choice.name = name;
    // A --target given after -b replaces that base, just as a -b given after --target clears the
    // name.
    choice.base_named = false;
    return true;
}

bool check_target_choice(const TargetChoice& choice)
{
    // Checked once all options are read, since -b and --windowed may come in either order.
    if (choice.windowed && choice.base_named) {
        std::fputs("Option --windowed picks the windowed stub of a target (--target NAME), "
                   "not of a base named with -b\r\n",
                   stderr);
        return false;
    }
    return true;
}

int resolve_target(const TargetChoice& choice, std::string& base_path)
{
    std::string name = choice.name;
    // --windowed alone means this system's own stubs. When own_target_name gives nothing, the
    // message below asks for --target.
    if (name.empty() && choice.windowed)
        name = own_target_name();
    if (name.empty()) {
        if (choice.windowed) {
            std::fputs("Option --windowed needs --target NAME with this zemblor\r\n", stderr);
            return 1;
        }
        // With no target and no --windowed, base_path stays as -b or its default left it.
        return 0;
    }
    const PackTarget& target = *find_target(name);
    if (!has_engine_for(target))
        return report_no_engine(target);
    auto folder = platform::own_folder();
    if (!folder)
        return report_no_own_folder(target.name);
    auto folders = stub_folders(target, *folder);
    // The other kind is looked for only to word the message when the wanted stub is missing.
    StubKind kind = choice.windowed ? StubKind::windowed : StubKind::console;
    StubKind other = choice.windowed ? StubKind::console : StubKind::windowed;
    // The stub name carries the engine, so a Lua 5.4 choice looks only for the -lua5.4 stub, never
    // the LuaJIT one.
    std::string stub = stub_name(target, kind, choice.engine.engine);
    auto path = find_stub(folders, stub);
    if (!path) {
        bool other_found = find_stub(folders, stub_name(target, other, choice.engine.engine)).has_value();
        return report_not_installed(target, kind, choice.engine.engine, other_found, folders);
    }
    // The found stub becomes the base, replacing any -b path or the default.
    base_path = *path;
    return 0;
}

int list_targets()
{
    auto folder = platform::own_folder();
    if (!folder)
        return report_no_own_folder("its targets");
    std::fputs("Targets (--target NAME; --windowed for the windowed stub):\r\n", stdout);
    for (const auto& target : targets) {
        auto folders = stub_folders(target, *folder);
        StubKind kinds[] = {StubKind::console, StubKind::windowed};
        std::optional<std::string> found[2];
        // These lines cover LuaJIT stubs only, through stub_name's default engine;
        // print_other_engine_stubs adds the Lua 5.4 ones afterwards.
        for (int i = 0; i < 2; i++)
            found[i] = find_stub(folders, stub_name(target, kinds[i]));
        print_target_state(target, found[0].has_value(), found[1].has_value());
        for (int i = 0; i < 2; i++) {
            const char* kind = kind_name(kinds[i]);
            if (found[i])
                std::printf("  %-8s  %s\r\n", kind, found[i]->c_str());
            else
                std::printf("  %-8s  not found in %s\r\n", kind, folders_text(folders).c_str());
        }
        print_other_engine_stubs(target, folders);
    }
    // Missing stubs are listed rather than treated as failures; only an unknown own folder yields
    // 1.
    return 0;
}

