// Naming a target instead of a stub file: --target NAME and --windowed find
// the stub installed with the packer, --list-targets shows what is there.
// The packer under test is copied into the two layouts it is shipped in: an
// install prefix (bin/ beside lib/zemblor/) and a folder of its own with the
// stubs beside it (the Windows zips, a build's dist/). The installed
// prefixes themselves (cmake --install, the .deb) are tried with the Linux
// packer they hold.
#include "harness.hpp"

#include <algorithm>
#include <cstdlib>
#include <iostream>

namespace {

struct TargetName {
    std::string name;
    bool windows;  // stubs named runtime-*.exe
    bool bits32;   // its programs load 32-bit bytecode
};

// In the order --list-targets shows them.
const TargetName target_names[] = {
    {"linux-x86_64", false, false},
    {"windows-i686", true, true},
    {"windows-x86_64", true, false},
    {"linux-aarch64", false, false},
};

const std::vector<std::string> kinds = {"console", "windowed"};

const TargetName& named(const std::string& name)
{
    for (const auto& t : target_names)
        if (t.name == name)
            return t;
    throw std::invalid_argument("no target " + name);
}

std::string stub_file(const TargetName& t, const std::string& kind, const std::string& engine_suffix = "")
{
    return "runtime-" + kind + engine_suffix + (t.windows ? ".exe" : "");
}

int le16(const Bytes& b, std::size_t at)
{
    return static_cast<unsigned char>(b.at(at)) | static_cast<unsigned char>(b.at(at + 1)) << 8;
}

// The target a program is for, as its header says; "" for none of them.
std::string target_of(const fs::path& program)
{
    Bytes b = read_file(program);
    if (b.size() > 20 && b.compare(0, 4, "\x7f" "ELF") == 0) {
        int machine = le16(b, 18);
        return machine == 62 ? "linux-x86_64" : machine == 183 ? "linux-aarch64" : "";
    }
    if (b.size() > 0x40 && b.compare(0, 2, "MZ") == 0 && le32(b, 0x3C) + 6 <= b.size()) {
        int machine = le16(b, le32(b, 0x3C) + 4);
        return machine == 0x14C ? "windows-i686" : machine == 0x8664 ? "windows-x86_64" : "";
    }
    return "";
}

// The engines a packer carries: the 32-bit zemblor.exe compiles for 32-bit
// programs only, an arm64 zemblor for 64-bit programs only.
bool packs_for(const std::string& packer_target, const TargetName& t)
{
    if (packer_target == "windows-i686")
        return t.bits32;
    if (packer_target == "linux-aarch64")
        return !t.bits32;
    return true;
}

enum class Layout { prefix, beside };

// A packer installed under root, and where it keeps each target's stubs.
struct Install {
    Layout layout;
    fs::path root;
    std::string packer_target;  // the system the packer runs on: its own target

    bool windows_packer() const { return packer_target.rfind("windows-", 0) == 0; }
    fs::path folder() const { return layout == Layout::prefix ? root / "bin" : root; }
    fs::path packer() const { return folder() / (windows_packer() ? "zemblor.exe" : "zemblor"); }
    bool own(const TargetName& t) const { return t.name == packer_target; }

    // The folders the packer looks in for a target's stubs, in order: the
    // install prefix's, then its own folder's.
    std::vector<fs::path> looked_in(const TargetName& t) const
    {
        fs::path installed = folder().parent_path() / "lib" / "zemblor";
        if (own(t))
            return {installed, folder()};
        return {installed / t.name, folder() / t.name};
    }
    // Where this layout puts a target's stubs.
    fs::path stubs(const TargetName& t) const
    {
        return layout == Layout::prefix ? looked_in(t)[0] : looked_in(t)[1];
    }

    // What the packer's text-mode streams hold after it wrote written.
    Bytes text(const Bytes& written) const { return windows_packer() ? ::text(written) : written; }

    // A path as the packer shows it: under Wine, drive Z: is the Linux root.
    std::string shown(const fs::path& path) const
    {
        if (!windows_packer())
            return path.string();
        std::string p = "Z:" + path.string();
        for (char& c : p)
            if (c == '/')
                c = '\\';
        return p;
    }
    std::string shown_folder(const fs::path& folder) const
    {
        return shown(folder) + (windows_packer() ? "\\" : "/");
    }
    std::string looked_in_text(const TargetName& t) const
    {
        auto folders = looked_in(t);
        return shown_folder(folders[0]) + " or " + shown_folder(folders[1]);
    }
};

// What --list-targets shows for an install whose stubs are the files there.
Bytes expected_list(const Install& in)
{
    std::string out = "Targets (--target NAME; --windowed for the windowed stub):\r\n";
    for (const auto& t : target_names) {
        bool found[2] = {false, false};
        std::string lines;
        for (int i = 0; i < 2; i++) {
            std::string where = "not found in " + in.looked_in_text(t);
            for (const auto& folder : in.looked_in(t)) {
                if (fs::is_regular_file(folder / stub_file(t, kinds[i]))) {
                    where = in.shown(folder / stub_file(t, kinds[i]));
                    found[i] = true;
                    break;
                }
            }
            lines += "  " + std::string(i == 0 ? "console " : "windowed") + "  " + where + "\r\n";
        }
        // Its Lua 5.4 stubs, those found, after them.
        for (int i = 0; i < 2; i++) {
            for (const auto& folder : in.looked_in(t)) {
                if (fs::is_regular_file(folder / stub_file(t, kinds[i], "-lua5.4"))) {
                    lines += "  lua5.4 " + std::string(i == 0 ? "console " : "windowed") + "  " +
                             in.shown(folder / stub_file(t, kinds[i], "-lua5.4")) + "\r\n";
                    break;
                }
            }
        }
        std::string state = found[0] && found[1] ? "ready"
                            : found[0]           ? "console only"
                            : found[1]           ? "windowed only"
                                                 : "not installed";
        if (!packs_for(in.packer_target, t))
            state = std::string("not for this zemblor: it compiles for ") + (t.bits32 ? "64" : "32") +
                    "-bit programs only";
        out += t.name + (in.own(t) ? " (this system)" : "") + ": " + state + "\r\n" + lines;
    }
    return out;
}

std::string not_installed(const Install& in, const TargetName& t, const std::string& kind, bool other_found)
{
    return "Target " + t.name + (other_found ? " has no " + kind + " stub installed" : " is not installed") +
           ": no " + stub_file(t, kind) + " in " + in.looked_in_text(t) +
           "; zemblor --list-targets shows the targets this zemblor packs for\r\n";
}

std::string no_engine(const TargetName& t)
{
    return "Target " + t.name + " is for " + (t.bits32 ? "32" : "64") +
           "-bit programs: this zemblor compiles for " + (t.bits32 ? "64" : "32") +
           "-bit programs only; zemblor --list-targets shows the targets it packs for\r\n";
}

const char* const main_script =
    "local greet = require('lib.greet')\n"
    "print(greet.line(...))\n";
const char* const greet_module =
    "local words = { first = 'one', second = 'two', third = 'three' }\n"
    "return { line = function(...)\n"
    "  return select('#', ...) .. ':' .. table.concat({...}, ',') .. ':' .. words.second\n"
    "end }\n";
const std::vector<std::string> arguments = {"a b", "c"};
const std::string expected_line = "2:a b,c:two\n";

class Targets : public E2E {
protected:
    void SetUp() override
    {
        E2E::SetUp();
        write("work/main.lua", main_script);
        write("work/lib/greet.lua", greet_module);
    }

    std::string packer_target() const { return target_of(target().program("zemblor")); }

    // The packer under test, copied into a layout under dir/name.
    Install install(Layout layout, const std::string& name)
    {
        // A folder of its own lies in a folder of the test's own as well:
        // the folder above it is looked in too.
        Install in{layout, layout == Layout::prefix ? dir / name : dir / name / "zemblor", packer_target()};
        fs::create_directories(in.folder());
        fs::copy_file(target().program("zemblor"), in.packer());
        fs::permissions(in.packer(), fs::perms::owner_all, fs::perm_options::add);
        return in;
    }

    // The folder of a target's real stubs, where this suite has them.
    fs::path stub_source(const TargetName& t) const
    {
        const Target& s = target();
        if (t.name == packer_target())
            return s.dist;
        if (t.name == "linux-x86_64")
            return s.linux_dist;
        if (t.name == "windows-i686")
            return s.windows_i686_dist;
        if (t.name == "windows-x86_64")
            return s.windows_x86_64_dist;
        const char* aarch64 = std::getenv("ZEMBLOR_LINUX_AARCH64_DIST");
        return aarch64 != nullptr ? fs::path(aarch64) : fs::path();
    }

    // The packer of in with these arguments, started in dir/work.
    RunResult zemblor_of(const Install& in, const std::vector<std::string>& args)
    {
        std::vector<std::string> argv = {in.packer().string()};
        argv.insert(argv.end(), args.begin(), args.end());
        RunOptions options;
        options.cwd = dir / "work";
        return run(argv, options, !in.windows_packer());
    }

    // Packs the two scripts with these options into work/out; the status.
    RunResult pack_into(const Install& in, const std::vector<std::string>& options, const std::string& out)
    {
        std::vector<std::string> args = {"-q"};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {"-o", out, "main.lua", "lib/greet.lua"});
        return zemblor_of(in, args);
    }

    // Runs a program of work/ where this machine can: a Linux x86-64
    // program natively, one for the suite's Windows target through its
    // launcher, an arm64 one through qemu. False when it runs nowhere here
    // (the other Windows architecture, whose own suite runs such programs).
    bool run_if_possible(const TargetName& t, const std::string& program)
    {
        fs::path path = dir / "work" / program;
        fs::permissions(path, fs::perms::owner_exec, fs::perm_options::add);
        std::vector<std::string> argv;
        bool native = true;
        if (t.name == "linux-x86_64") {
            argv = {path.string()};
        } else if (t.name == "linux-aarch64") {
            argv = {"qemu-aarch64", "-L", "/usr/aarch64-linux-gnu", path.string()};
        } else if (windows() && t.name == packer_target()) {
            argv = {path.string()};
            native = false;
        } else {
            return false;
        }
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        RunOptions options;
        options.cwd = dir;
        RunResult r = run(argv, options, native);
        EXPECT_EQ(r.out, native ? expected_line : text(expected_line)) << program;
        EXPECT_EQ(r.err, "") << program;
        EXPECT_EQ(r.status, 0) << program;
        return true;
    }

    // For every target and stub: --target (and --windowed) packs the bytes
    // that -b and the stub's full path pack, and the program runs where it
    // can; a target not installed, or without an engine, is refused with
    // nothing written.
    void check_every_target(const Install& in)
    {
        for (const auto& t : target_names) {
            for (const auto& kind : kinds) {
                SCOPED_TRACE(t.name + " " + kind);
                std::vector<std::string> options = {"--target", t.name};
                if (kind == "windowed")
                    options.push_back("--windowed");
                std::string out = "app" + std::to_string(programs++) + (t.windows ? ".exe" : "");
                fs::path stub = in.stubs(t) / stub_file(t, kind);
                bool other_found = fs::exists(in.stubs(t) / stub_file(t, kind == "console" ? "windowed" : "console"));
                RunResult packed = pack_into(in, options, out);
                if (!packs_for(in.packer_target, t) || !fs::exists(stub)) {
                    EXPECT_EQ(packed.status, 1);
                    EXPECT_EQ(packed.err, in.text(packs_for(in.packer_target, t) ? not_installed(in, t, kind, other_found)
                                                                                 : no_engine(t)));
                    EXPECT_FALSE(fs::exists(dir / "work" / out));
                    continue;
                }
                ASSERT_EQ(packed.status, 0) << packed.err;
                EXPECT_EQ(packed.err, "");
                RunResult by_path = pack_into(in, {"-b", in.shown(stub)}, "b-" + out);
                ASSERT_EQ(by_path.status, 0) << by_path.err;
                Bytes program = read("work/" + out);
                EXPECT_TRUE(program == read("work/b-" + out)) << "--target packed other bytes than -b " << in.shown(stub);
                EXPECT_EQ(program.substr(0, 4), read_file(stub).substr(0, 4));
                EXPECT_EQ(read_payload(program).entries.size(), 2u);
                ran.push_back(t.name + " " + kind + (run_if_possible(t, out) ? ": ran" : ": packed"));
            }
        }
    }
    std::vector<std::string> ran;  // what check_every_target did with each stub
    int programs = 0;
};

}  // namespace

TEST_F(Targets, ListShowsTheStubsFoundAndWhereItLooked)
{
    struct Case {
        std::string what;
        Layout layout;
        std::string removed_folder;  // a target whose stubs are left out
        std::string console_only;    // a target without its windowed stub
        bool both_places = false;    // the stubs also in the other folder looked in
        bool lua54 = false;          // every target also has its Lua 5.4 console stub
    };
    // A target that is not this packer's own, to leave out.
    const std::string other = packer_target() == "windows-x86_64" ? "linux-x86_64" : "windows-x86_64";
    const Case cases[] = {
        {"an install prefix with every target", Layout::prefix, "", ""},
        {"an install prefix, one folder removed, one target without its windowed stub", Layout::prefix, other,
         "linux-aarch64"},
        {"a folder of its own, the stubs beside", Layout::beside, "", ""},
        {"a folder of its own, one folder removed", Layout::beside, other, "windows-i686"},
        {"stubs in both folders: the install prefix's first", Layout::prefix, "", "", true},
        {"stubs in both folders, the prefix's without windowed stubs", Layout::beside, "", "", true},
        {"Lua 5.4 console stubs beside the LuaJIT ones", Layout::prefix, other, "", false, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Install in = install(c.layout, "install" + std::to_string(n++));
        for (const auto& t : target_names) {
            if (t.name == c.removed_folder)
                continue;
            for (const auto& kind : kinds)
                if (kind == "console" || t.name != c.console_only)
                    write_file(in.stubs(t) / stub_file(t, kind), t.name + " " + kind + " stub\n");
            // The first folder looked in gets a console stub only, in the
            // second layout of both: its windowed stub is found in the second.
            if (c.lua54)
                write_file(in.stubs(t) / stub_file(t, "console", "-lua5.4"), t.name + " lua5.4 console stub\n");
            if (c.both_places)
                for (const auto& folder : in.looked_in(t))
                    write_file(folder / stub_file(t, "console"), "another console stub\n");
        }
        RunResult r = zemblor_of(in, {"--list-targets"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, in.text(expected_list(in)));
        if (c.lua54) {
            EXPECT_NE(r.out.find(in.text("  lua5.4 console   ")), std::string::npos) << r.out;
        }
        // The packer's own target, shown first among its folders, is found
        // in this layout's place for it.
        const TargetName& own = named(packer_target());
        std::string own_console = in.shown(in.stubs(own) / stub_file(own, "console"));
        if (!c.both_places)
            EXPECT_NE(r.out.find("  console   " + own_console + in.text("\r\n")), std::string::npos) << r.out;
    }
}

TEST_F(Targets, EveryTargetPacksWhatItsStubsPathPacks)
{
    for (Layout layout : {Layout::prefix, Layout::beside}) {
        SCOPED_TRACE(layout == Layout::prefix ? "install prefix" : "a folder of its own");
        Install in = install(layout, layout == Layout::prefix ? "prefix" : "folder");
        for (const auto& t : target_names) {
            fs::path source = stub_source(t);
            for (const auto& kind : kinds) {
                if (source.empty() || !fs::exists(source / stub_file(t, kind)))
                    continue;
                fs::create_directories(in.stubs(t));
                fs::copy_file(source / stub_file(t, kind), in.stubs(t) / stub_file(t, kind));
            }
        }
        ran.clear();
        check_every_target(in);
        // This suite's own programs always ran.
        EXPECT_NE(std::find(ran.begin(), ran.end(), packer_target() + " console: ran"), ran.end());
        for (const auto& line : ran)
            std::cout << "  " << line << "\n";
    }
}

TEST_F(Targets, RefusedBeforeAnythingIsWritten)
{
    Install in = install(Layout::prefix, "prefix");
    const std::string own_name = packer_target();
    const TargetName& own = named(own_name);
    write_file(in.stubs(own) / stub_file(own, "console"), "console stub\n");
    const std::string names = "linux-x86_64, windows-i686, windows-x86_64, linux-aarch64";
    const std::string windowed_with_b =
        "Option --windowed picks the windowed stub of a target (--target NAME), not of a base named with -b\r\n";
    struct Case {
        std::string what;
        std::vector<std::string> args;
        std::string err;
    };
    std::vector<Case> cases = {
        {"an unknown name", {"--target", "windows"}, "Unknown target windows: the targets are " + names + "\r\n"},
        {"a name in other letter case", {"--target=Linux-x86_64"},
         "Unknown target Linux-x86_64: the targets are " + names + "\r\n"},
        {"an empty name", {"--target="}, "Unknown target : the targets are " + names + "\r\n"},
        {"no name", {"-o", "out", "--target"}, "Missing argument for option --target\r\n"},
        {"the windowed stub missing", {"--target", own_name, "--windowed"}, not_installed(in, own, "windowed", true)},
        {"--windowed alone: this system's windowed stub", {"--windowed"}, not_installed(in, own, "windowed", true)},
        {"-b with --windowed", {"-b", "main.lua", "--windowed"}, windowed_with_b},
        {"--windowed, --target, then -b", {"--windowed", "--target", own_name, "-b", "main.lua"}, windowed_with_b},
    };
    for (const auto& t : target_names) {
        if (t.name == own_name)
            continue;
        if (!packs_for(own_name, t))
            cases.push_back({t.name + ": no engine for it", {"--target", t.name}, no_engine(t)});
        else
            cases.push_back({t.name + ": not installed", {"--target", t.name}, not_installed(in, t, "console", false)});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write("work/out", "what was there before\n");
        std::vector<std::string> args = {"-q", "-o", "out"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        if (c.args.back() != "--target")
            args.insert(args.end(), {"main.lua", "lib/greet.lua"});
        RunResult r = zemblor_of(in, args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, in.text(c.err));
        EXPECT_EQ(read("work/out"), "what was there before\n");
        std::size_t files = 0;
        for (const auto& entry : fs::directory_iterator(dir / "work"))
            files += entry.is_regular_file();
        EXPECT_EQ(files, 2u) << "a temporary file was left in work/";
    }
}

TEST_F(Targets, TheLaterOfTargetAndBaseWins)
{
    Install in = install(Layout::prefix, "prefix");
    const std::string own_name = packer_target();
    const TargetName& own = named(own_name);
    // Stubs that tell themselves apart: any file serves as a base.
    write_file(in.stubs(own) / stub_file(own, "console"), "console stub\n");
    write_file(in.stubs(own) / stub_file(own, "windowed"), "windowed stub\n");
    write("work/mine.base", "my own base\n");
    const std::string other = own_name == "windows-i686" ? "windows-x86_64" : "windows-i686";
    struct Case {
        std::string what;
        std::vector<std::string> options;
        Bytes base;
    };
    const Case cases[] = {
        {"--target, then -b", {"--target", own_name, "-b", "mine.base"}, "my own base\n"},
        {"-b, then --target", {"-b", "mine.base", "--target", own_name}, "console stub\n"},
        {"-b, --target, -b", {"-b", "lua.lvm", "--target", own_name, "-b", "mine.base"}, "my own base\n"},
        {"--target=NAME", {"--target=" + own_name}, "console stub\n"},
        {"two targets: the later", {"--target", other, "--target", own_name}, "console stub\n"},
        {"--windowed before --target", {"--windowed", "--target", own_name}, "windowed stub\n"},
        {"-b, then --target and --windowed", {"-b", "mine.base", "--target", own_name, "--windowed"},
         "windowed stub\n"},
        {"--windowed alone: this system's target", {"--windowed"}, "windowed stub\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RunResult r = pack_into(in, c.options, "out");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        Bytes program = read("work/out");
        EXPECT_EQ(program.substr(0, c.base.size()), c.base);
        EXPECT_GT(read_payload(program).directory_offset, c.base.size());
        EXPECT_EQ(read_payload(program).entries.size(), 2u);
        fs::remove(dir / "work" / "out");
    }
}

namespace {

// The prefixes users install: the Linux packer they hold, for every target
// whose stubs they hold, and --list-targets compared exactly.
class InstalledTargets : public Targets {
protected:
    void check_prefix(const fs::path& prefix)
    {
        ASSERT_TRUE(fs::exists(prefix / "bin" / "zemblor")) << prefix;
        Install in{Layout::prefix, prefix, "linux-x86_64"};
        RunResult list = zemblor_of(in, {"--list-targets"});
        EXPECT_EQ(list.status, 0);
        EXPECT_EQ(list.err, "");
        EXPECT_EQ(list.out, expected_list(in));
        std::cout << list.out;
        EXPECT_NE(list.out.find("linux-x86_64 (this system): ready\r\n"), std::string::npos);
        check_every_target(in);
        for (const auto& line : ran)
            std::cout << "  " << line << "\n";
        // The programs of this suite's target ran, where the prefix holds its stubs.
        const TargetName& here = named(windows() ? packer_target() : "linux-x86_64");
        if (fs::exists(in.stubs(here) / stub_file(here, "console")))
            EXPECT_NE(std::find(ran.begin(), ran.end(), here.name + " console: ran"), ran.end());
    }

    // The Linux build tree of this suite.
    fs::path build_tree() const { return target().linux_dist.parent_path(); }

    RunResult host(const std::vector<std::string>& argv)
    {
        RunOptions options;
        options.cwd = dir;
        options.timeout_seconds = 300;
        return run(argv, options, true);
    }
};

}  // namespace

TEST_F(InstalledTargets, ACmakeInstallPrefix)
{
    RunResult r = host({"cmake", "--install", build_tree().string(), "--prefix", (dir / "prefix").string()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    check_prefix(dir / "prefix");
}

// The .deb, unpacked: ZEMBLOR_DEB names it, or it is made from the build
// tree into the test's folder.
TEST_F(InstalledTargets, TheUnpackedDeb)
{
    fs::path deb;
    if (const char* given = std::getenv("ZEMBLOR_DEB"); given != nullptr && *given != '\0') {
        deb = given;
    } else {
        RunResult r = host({"cpack", "-G", "DEB", "-B", (dir / "packages").string(), "--config",
                            (build_tree() / "CPackConfig.cmake").string()});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        for (const auto& entry : fs::directory_iterator(dir / "packages"))
            if (entry.path().extension() == ".deb")
                deb = entry.path();
    }
    ASSERT_TRUE(fs::is_regular_file(deb)) << deb;
    RunResult r = host({"dpkg-deb", "-x", deb.string(), (dir / "deb").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    check_prefix(dir / "deb" / "usr");
}
