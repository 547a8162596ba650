// The packer run as a process: options, messages, statuses and the file it writes.
#include "harness.hpp"

#include <functional>
#include <sys/stat.h>

namespace {

// The three banner lines, each ended by CR LF, that the packer prints before its usage text or its
// report.
const Bytes banner =
    "Zemblor version 1.0 (July 2012)\r\n"
    "Copyright \xA9 2012-2026 the zemblor developers \r\n"
    "Using luajit 2.0.0.10 as lua VM (the LuaJIT engine by Mike Pall, https://luajit.org/) \r\n";

// The help text, printed after the banner when there are no arguments, for -h, --help and -?, and
// when -h comes among other options.
const Bytes usage =
    "Usage: zemblor options scripts... \r\n"
    "Scripts: scripts to compile and embed into the lua executable. \r\n"
    "Options: zero, one or more of the following options: \r\n"
    "-f\tRead the list of files to embed from a file.\r\n"
    "-i\tRead the list of files to embed from stdin.\r\n"
    "-o [file] \tSet output file. Default to a.exe\r\n"
    "-b [file] \tSet base lua executable. Default to lua.lvm\r\n"
    "-g \tGenerate debug info, disabled by default.\r\n"
    "-q\tBe quiet, don't output anything except on error.\r\n"
    "-h \tPrint this help \r\n"
    "-v \tPrint version information\r\n"
    "\r\n"
    "First script given is considered as being the main one and is automatically run when the "
    "generated executable starts. \r\n"
    "Other scripts are compiled and embedded, but are only run when called by require. \r\n"
    "An embedded script has always the priority against a script file with the same name beside "
    "the executable. \r\n";

// Run options that give the child process these bytes as its standard input, as the -i option
// reads its list from there.
RunOptions stdin_of(const Bytes& input)
{
    RunOptions options;
    options.input = input;
    return options;
}

// Run options that cap the size of any file the child writes, in bytes, so that writing a large
// output fails partway.
RunOptions limited_to(std::uint64_t file_size)
{
    RunOptions options;
    options.file_size_limit = file_size;
    return options;
}

// A Lua string literal of any bytes.
std::string lua_quoted(const std::string& bytes)
{
    // Each byte becomes a decimal escape, so quotes, backslashes and control bytes pass through
    // unchanged: "a/" gives "\97\47". Every escape is followed by a backslash or the closing
    // quote, so no escape runs into the digits of the next.
    std::string out = "\"";
    for (unsigned char c : bytes)
        out += "\\" + std::to_string(c);
    return out + "\"";
}

// Written as lua.lvm in SetUp, the name the usage text gives as the default base, so most runs
// need no -b.
const Bytes base_bytes = "BASE\x00\x01\x02 any file serves as base\n";

class Packer : public E2E {
protected:
    // Every test starts from the default base, a main script that prints and returns, and a module
    // one folder down whose name must become "lib.util".
    void SetUp() override
    {
        E2E::SetUp();
        write("lua.lvm", base_bytes);
        write("main.lua", "print('main')\nreturn 1\n");
        write("lib/util.lua", "local M = {}\nfunction M.twice(x) return 2 * x end\nreturn M\n");
    }

    // The engine's message for a script it cannot load.
    Bytes load_message(const std::string& script)
    {
        // The expected error is whatever the engine's own loadfile reports for that path, not a
        // fixed string, so the packer must pass the engine's message through unchanged.
        RunResult r = luajit({"-e", "local f, e = loadfile(" + lua_quoted(script) + ") io.write(e)"});
        EXPECT_EQ(r.status, 0);
        return text(r.out);
    }

    // Every file of the test folder with its bytes.
    std::map<std::string, Bytes> snapshot() const
    {
        // Taken before and after a failing run: equal maps show that no file was created, changed
        // or left behind, temporary files included.
        std::map<std::string, Bytes> files;
        for (const auto& e : fs::recursive_directory_iterator(dir))
            if (e.is_regular_file())
                files[fs::relative(e.path(), dir).string()] = read_file(e.path());
        return files;
    }

    // Checks the whole layout: the base copied unchanged, then one compressed chunk per script,
    // back to back, then the directory, then a 24-byte trailer. Strip says whether the dump is
    // expected without debug information.
    void expect_payload_of(const Bytes& file, const Bytes& base,
                           const std::vector<std::pair<std::string, std::string>>& scripts, bool strip)
    {
        ASSERT_GE(file.size(), base.size() + 24);
        EXPECT_EQ(file.substr(0, base.size()), base) << "the base is copied unchanged";
        ReadPayload p = read_payload(file);
        // The magic is eight bytes and starts with a NUL, so it is built with an explicit length.
        EXPECT_EQ(p.magic, Bytes("\0zemblor", 8));
        EXPECT_EQ(p.reserved, 0u);
        ASSERT_EQ(p.entry_count, scripts.size());
        std::size_t at = base.size();
        for (std::size_t i = 0; i < scripts.size(); i++) {
            const auto& e = p.entries[i];
            // Directory names keep their terminating NUL, and slashes become dots, as
            // "lib/util.lua" becomes "lib.util".
            EXPECT_EQ(e.name, scripts[i].second + '\0');
            // The first chunk starts right where the base ends; each later one starts where the
            // one before it ends.
            EXPECT_EQ(e.chunk_offset, at) << "chunks touch";
            Bytes chunk = file.substr(e.chunk_offset, e.chunk_size);
            // Each chunk is a zlib stream; these are its two header bytes.
            EXPECT_EQ(chunk.substr(0, 2), "\x78\xDA");
            auto dump = inflate_stream(chunk);
            ASSERT_TRUE(dump) << scripts[i].first;
            // The inflated bytes must equal the engine's own dump of the same file, so the packer
            // adds nothing to the compiled code.
            EXPECT_EQ(*dump, engine_dump(scripts[i].first, strip)) << scripts[i].first;
            at += e.chunk_size;
        }
        EXPECT_EQ(p.directory_offset, at) << "the directory follows the last chunk";
        EXPECT_EQ(p.directory_offset + p.directory_size + 24, file.size()) << "the trailer ends the file";
    }
};

}  // namespace

// Every case exits with status 0 and writes no output file: -v prints the banner alone, -q
// silences neither -h nor -v, -h wins even with a script, and an unknown option only warns on
// standard error.
TEST_F(Packer, UsageAndBanner)
{
    struct Case {
        std::vector<std::string> args;
        Bytes out;
        Bytes err;
    };
    const Case cases[] = {
        {{}, banner + usage, ""},
        {{"-h"}, banner + usage, ""},
        {{"--help"}, banner + usage, ""},
        {{"-?"}, banner + usage, ""},
        {{"-v"}, banner, ""},
        {{"-q", "-v"}, banner, ""},
        {{"-q", "-h", "main.lua"}, banner + usage, ""},
        {{"-x", "-v", "-y"}, banner, "Warning: unknown option: -x\r\n"},
    };
    for (const auto& c : cases) {
        RunResult r = zemblor(c.args);
        // Labels a failure by its first argument.
        std::string what = c.args.empty() ? "(no arguments)" : c.args[0];
        EXPECT_EQ(r.status, 0) << what;
        EXPECT_EQ(r.out, text(c.out)) << what;
        EXPECT_EQ(r.err, text(c.err)) << what;
        // The default output named in the usage text.
        EXPECT_FALSE(exists("a.exe")) << what;
    }
}

// Four scripts in nested folders, each named by its path with dots for slashes and without ".lua".
TEST_F(Packer, PacksSeveralModulesInNestedFolders)
{
    write("game/ui/menu.lua", "return {'menu'}\n");
    write("game/data.lua", "return 42\n");
    RunResult r = zemblor({"-o", "app.bin", "main.lua", "lib/util.lua", "game/ui/menu.lua", "game/data.lua"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    Bytes file = read("app.bin");
    // No -g, so every dump is expected without debug information.
    expect_payload_of(file, base_bytes,
                      {{"main.lua", "main"}, {"lib/util.lua", "lib.util"},
                       {"game/ui/menu.lua", "game.ui.menu"}, {"game/data.lua", "game.data"}},
                      true);

    // One report line per script: name, dump length, chunk size, saving.
    Bytes expected = banner;
    // Rebuilds the report from the file: the saving is 100 - size * 100 / length in integer
    // arithmetic. A 200-byte dump packed to 150 bytes gives 100 - 15000 / 200 = 25, shown as
    // "(25%)".
    for (const auto& e : read_payload(file).entries) {
        auto dump = inflate_stream(file.substr(e.chunk_offset, e.chunk_size));
        // The dump is dereferenced unchecked here because expect_payload_of has already inflated
        // every chunk.
        int length = static_cast<int>(dump->size());
        int size = static_cast<int>(e.chunk_size);
        expected += e.name.substr(0, e.name.size() - 1) + ": " + std::to_string(length) + " => " +
                    std::to_string(size) + " (" + std::to_string(100 - size * 100 / length) + "%)\r\n";
    }
    EXPECT_EQ(r.out, text(expected));
}

TEST_F(Packer, DebugInfoKeepsTheUnconvertedPath)
{
    // With -g the dump keeps debug information, compared against the engine's unstripped dump of
    // the same path; -q leaves standard output empty.
    RunResult r = zemblor({"-q", "-g", "-o", "app.bin", "lib/util.lua"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    expect_payload_of(read("app.bin"), base_bytes, {{"lib/util.lua", "lib.util"}}, false);
}

TEST_F(Packer, DefaultsAndAnEmptyPayload)
{
    // No scripts at all: the default base lua.lvm is packed into the default a.exe.
    RunResult r = zemblor({"-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    Bytes file = read("a.exe");
    // Only the base and the trailer: the directory is empty and starts where the base ends.
    ASSERT_EQ(file.size(), base_bytes.size() + 24);
    ReadPayload p = read_payload(file);
    EXPECT_EQ(p.directory_offset, base_bytes.size());
    EXPECT_EQ(p.directory_size, 0u);
    EXPECT_EQ(p.entry_count, 0u);
}

TEST_F(Packer, UnknownOptionsWarnAndStopAtTheFirstScript)
{
    // Options are read only up to the first script: "-ofile" is an unknown option because -o takes
    // its argument as the next word, and "-g" after main.lua is taken as a script to load.
    RunResult r = zemblor({"-x", "-ofile", "main.lua", "-g"});
    EXPECT_EQ(r.status, 1) << "-g after the first script is a script path";
    EXPECT_EQ(r.err, text("Warning: unknown option: -x\r\nWarning: unknown option: -ofile\r\n") +
                         load_message("-g"));
    // A prefix test: main.lua's report line is printed before the later script fails.
    EXPECT_EQ(r.out.rfind(text(banner + "main: "), 0), 0u) << "banner, then main.lua's report line";
    EXPECT_FALSE(exists("file"));
    EXPECT_FALSE(exists("a.exe")) << "a failed run leaves no output";

    // An unknown option alone does not fail the run.
    r = zemblor({"-x", "main.lua"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, text("Warning: unknown option: -x\r\n"));
    EXPECT_EQ(read_payload(read("a.exe")).entries.at(0).name, Bytes("main\0", 5));
}

TEST_F(Packer, MissingOptionArgument)
{
    // Each option that takes an argument, given last, fails with status 1 and leaves no default
    // output.
    for (const char* option : {"-o", "-b", "-f"}) {
        RunResult r = zemblor({"-q", option});
        EXPECT_EQ(r.status, 1) << option;
        EXPECT_EQ(r.err, text(Bytes("Missing argument for option ") + option + "\r\n"));
        EXPECT_FALSE(exists("a.exe"));
    }
}

TEST_F(Packer, OptionArgumentsAreTakenUnchangedAndTheLastWins)
{
    write("-base", base_bytes + "second");
    // The word after -b or -o is taken even when it starts with a dash, and a repeated option
    // keeps its last value: the base "nothing" is never read and the output "x" never made.
    RunResult r = zemblor({"-q", "-b", "nothing", "-b", "-base", "-o", "x", "-o", "-out", "main.lua"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(exists("x"));
    // Only the base's length plus the six bytes of "second" are compared, the part that shows
    // which base was used.
    EXPECT_EQ(read("-out").substr(0, base_bytes.size() + 6), base_bytes + "second");
}

TEST_F(Packer, ScriptList)
{
    write("a.lua", "return 'a'\n");
    // Lines starting with "#" or ";" are comments; empty and blank lines are skipped; leading
    // blanks and tabs and the CR of a CR LF ending are dropped.
    write("list.txt", "# comment\n;another\n\n   \n\tlib/util.lua\r\n  a.lua\n");
    RunResult r = zemblor({"-q", "-o", "app.bin", "-f", "list.txt", "main.lua"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto entries = read_payload(read("app.bin")).entries;
    ASSERT_EQ(entries.size(), 3u);
    // Scripts from the command line are numbered before those of the list, whatever the order of
    // the options.
    EXPECT_EQ(entries[0].name, Bytes("main\0", 5)) << "command-line scripts come first";
    EXPECT_EQ(entries[1].name, Bytes("lib.util\0", 9));
    EXPECT_EQ(entries[2].name, Bytes("a\0", 2));

    // From the standard input; without command-line scripts the list's first is the main one.
    r = zemblor({"-q", "-o", "app2.bin", "-f", "list.txt", "-i"}, stdin_of("a.lua\nmain.lua"));
    ASSERT_EQ(r.status, 0) << r.err;
    // Two entries, not four: with both -f and -i only the standard input's list counts here, and
    // its last line is read though no newline ends it.
    entries = read_payload(read("app2.bin")).entries;
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, Bytes("a\0", 2));
    EXPECT_EQ(entries[1].name, Bytes("main\0", 5));
}

TEST_F(Packer, ScriptListLinesThatAreNoComments)
{
    // Lines a list reader could mistake for comments or blanks; each must reach the engine as the
    // path shown and fail to load.
    struct Case {
        const char* what;
        Bytes list;
        std::string compiled;  // the path the engine is asked to load
    };
    const Case cases[] = {
        {"a comment character after blanks", "  #x.lua\n", "#x.lua"},
        {"trailing blanks stay part of the path", "main.lua  \n", "main.lua  "},
        {"a line of 600 characters is read as 510 and 90", Bytes(600, 'q') + "\n", std::string(510, 'q')},
    };
    // Each case writes the list again and expects status 1, the engine's message for that path,
    // and no output file.
    for (const auto& c : cases) {
        write("list.txt", c.list);
        RunResult r = zemblor({"-q", "-o", "app.bin", "-f", "list.txt"});
        // On Windows "main.lua  " opens main.lua, so the run succeeds; its output is removed so
        // the next case's check for no output still holds.
        if (windows() && c.compiled == "main.lua  ") {
            // Windows drops trailing blanks when it opens a file.
            EXPECT_EQ(r.status, 0) << c.what;
            fs::remove(path("app.bin"));
            continue;
        }
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.err, load_message(c.compiled)) << c.what;
        EXPECT_FALSE(exists("app.bin")) << c.what;
    }
}

TEST_F(Packer, ScriptListPathsKeepBytesFrom0x80Up)
{
    // Bytes of 0x80 and above in a listed path must not be dropped or changed by the list reader.
    SKIP_ON_WINDOWS("file names are not byte strings on Windows");
    write("\xC3\xA9t\xC3\xA9.lua", "return 1\n");
    write("list.txt", "\xC3\xA9t\xC3\xA9.lua\n");
    RunResult r = zemblor({"-q", "-o", "app.bin", "-f", "list.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The module name is the file name without ".lua", byte for byte.
    EXPECT_EQ(read_payload(read("app.bin")).entries.at(0).name, "\xC3\xA9t\xC3\xA9" + Bytes(1, '\0'));
}

TEST_F(Packer, ScriptListThatCannotBeRead)
{
    // A folder stands for a list that exists but cannot be read as a file.
    fs::create_directory(path("folder"));
    for (const char* list : {"missing.txt", "folder"}) {
        // Both a missing list and a folder give the same message and status 1, with no output.
        RunResult r = zemblor({"-q", "-f", list, "main.lua"});
        EXPECT_EQ(r.status, 1) << list;
        EXPECT_EQ(r.err, text(Bytes("Couldn't read script list ") + list + "\r\n")) << list;
        EXPECT_FALSE(exists("a.exe")) << list;
    }
}

// An existing output must survive every failure, whether it comes from compiling, from a missing
// script or from the base.
TEST_F(Packer, FailedRunsLeaveTheOutputAsItWas)
{
    write("broken.lua", "this is not lua\n");
    write("app.bin", "the good executable");
    struct Case {
        const char* what;
        std::vector<std::string> args;
        Bytes err;
    };
    const Case cases[] = {
        {"a script that does not load", {"-o", "app.bin", "main.lua", "broken.lua"},
         load_message("broken.lua")},
        {"a missing script", {"-o", "app.bin", "nothing.lua"}, load_message("nothing.lua")},
        {"a missing base", {"-o", "app.bin", "-b", "no.base", "main.lua"},
         text("Couldn't read base file no.base\r\n")},
    };
    // One snapshot for all cases, so a file left by any case fails the later ones too.
    auto before = snapshot();
    for (const auto& c : cases) {
        std::vector<std::string> args = {"-q"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = zemblor(args);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_EQ(snapshot(), before) << c.what << ": nothing written, nothing left behind";
    }
}

// Each case names as output a file that is also an input: the default or given base, a script, or
// the list, spelt directly or through "./" or "lib/..".
TEST_F(Packer, OutputThatIsAlsoAnInput)
{
    write("list.txt", "lib/util.lua\n");
    struct Case {
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {{"-o", "lua.lvm", "main.lua"}},
        {{"-o", "./lua.lvm", "-b", "lua.lvm", "main.lua"}},
        {{"-o", "main.lua", "main.lua"}},
        {{"-o", "lib/../main.lua", "-f", "list.txt", "main.lua"}},
        {{"-o", "lib/util.lua", "-f", "list.txt", "main.lua"}},
        {{"-o", "list.txt", "-f", "list.txt", "main.lua"}},
    };
    auto before = snapshot();
    for (const auto& c : cases) {
        std::vector<std::string> args = {"-q"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = zemblor(args);
        // args[1] is the output as given after -o; the message repeats it unchanged.
        EXPECT_EQ(r.status, 1) << c.args[1];
        EXPECT_EQ(r.err, text("Output file " + c.args[1] + " is also an input file\r\n"));
        EXPECT_EQ(snapshot(), before) << c.args[1];
    }
}

TEST_F(Packer, OutputThatCannotBeOpened)
{
    // The output's folder does not exist, so it cannot be opened.
    RunResult r = zemblor({"-q", "-o", "no/such/folder/app", "main.lua"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, text("Couldn't open output file no/such/folder/app\r\n"));
}

TEST_F(Packer, WriteFailures)
{
    SKIP_ON_WINDOWS("/dev/full and file-size limits are Linux facilities");
    // Every write to /dev/full fails, so the run reports a write problem.
    RunResult r = zemblor({"-q", "-o", "/dev/full", "main.lua"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Problem when writing to output file /dev/full\r\n");

    // Devices are opened and written in place; a replacement file would need rights over /dev.
    r = zemblor({"-q", "-o", "/dev/null", "main.lua"});
    EXPECT_EQ(r.status, 0) << "a device is written directly, never replaced";
    EXPECT_EQ(r.err, "");

    // A base larger than the file-size limit.
    write("big.base", Bytes(64 * 1024, 'b'));
    auto before = snapshot();
    // Copying a 64 KiB base under a 16 KiB size limit fails mid-write; the snapshot shows no
    // partial or temporary file left.
    r = zemblor({"-q", "-b", "big.base", "-o", "app", "main.lua"}, limited_to(16 * 1024));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Problem when writing to output file app\r\n");
    EXPECT_EQ(snapshot(), before);
}

// Through a link the output goes to the link's final target, and the link
// stays: a regular file is replaced in its own folder, anything else (a
// descriptor's link, a FIFO) is written in place as a stream. A link to a
// folder, to nothing or in a loop is refused and nothing changes.
TEST_F(Packer, OutputThroughLinks)
{
    SKIP_ON_WINDOWS("symbolic links, FIFOs and /proc are tested on Linux");
    // Every file of the folder with its bytes, every link with its target.
    std::function<void(const fs::path&, std::map<std::string, Bytes>&)> walk =
        [&](const fs::path& folder, std::map<std::string, Bytes>& found) {
            // Records each link's own target instead of following it, so a changed or replaced
            // link shows up as a difference.
            for (const auto& e : fs::directory_iterator(folder)) {
                std::string name = e.path().lexically_relative(dir).string();
                // symlink_status looks at the link itself, not at what it points to.
                auto type = fs::symlink_status(e.path()).type();
                if (type == fs::file_type::symlink)
                    found[name] = "-> " + fs::read_symlink(e.path()).string();
                else if (type == fs::file_type::regular)
                    found[name] = read_file(e.path());
                else if (type == fs::file_type::directory)
                    walk(e.path(), found);
            }
        };
    auto files_and_links = [&] {
        std::map<std::string, Bytes> found;
        walk(dir, found);
        return found;
    };
    // The program packed with no links involved; every case compares its bytes against this, and
    // the file is removed so it does not appear in the folder maps.
    RunResult r = zemblor({"-q", "-o", "expected.bin", "main.lua"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Bytes program = read("expected.bin");
    fs::remove(path("expected.bin"));

    struct Link {
        const char* name;
        const char* target;
    };
    struct Case {
        const char* what;
        std::vector<Link> links;  // made in this order, before the run
        const char* output;
        const char* written;      // the file that receives the program
    };
    // A null written means the target is a device and no file of the folder should change.
    const Case replaced[] = {
        {"a link to a file", {{"lnk", "real.bin"}}, "lnk", "real.bin"},
        {"a relative link in a folder", {{"sub/lnk", "../other/real.bin"}}, "sub/lnk", "other/real.bin"},
        {"a chain of links", {{"one", "sub/two"}, {"sub/two", "../real.bin"}}, "one", "real.bin"},
        {"a link to a device", {{"lnk", "/dev/null"}}, "lnk", nullptr},
    };
    // Fresh folders each case, so nothing a previous case left is compared.
    for (const auto& c : replaced) {
        fs::remove_all(path("sub"));
        fs::remove_all(path("other"));
        fs::create_directories(path("sub"));
        fs::create_directories(path("other"));
        // Old contents in the target show that the run replaced it rather than adding a file
        // beside it.
        if (c.written != nullptr)
            write(c.written, "the old contents");
        for (const auto& link : c.links) {
            fs::remove(path(link.name));
            fs::create_symlink(link.target, path(link.name));
        }
        // Taken after the links are made: the only change expected is the target's new bytes.
        auto expected = files_and_links();
        if (c.written != nullptr)
            expected[c.written] = program;
        r = zemblor({"-q", "-o", c.output, "main.lua"});
        EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
        EXPECT_EQ(r.err, "") << c.what;
        if (c.written != nullptr) {
            EXPECT_TRUE(read(c.written) == program) << c.what;
        }
        EXPECT_EQ(files_and_links(), expected)
            << c.what << ": the links stay, nothing else is written, nothing left behind";
        // Links and target are removed so the next case starts with its own links only.
        for (const auto& link : c.links)
            fs::remove(path(link.name));
        fs::remove_all(path("real.bin"));
    }

    // A link to a descriptor of /proc: the bytes go to what the descriptor
    // is, a file or a pipe.
    fs::create_symlink("/proc/self/fd/1", path("out"));
    // In the packer's process the link points to its own standard output, which the harness
    // captures.
    r = zemblor({"-q", "-o", "out", "main.lua"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == program) << "standard output sent to a file";
    EXPECT_TRUE(fs::is_symlink(path("out")));
    const std::string packer = target().program("zemblor").string();
    RunOptions here;
    here.cwd = dir;
    // The same link, now with standard output sent into a pipe; the copy made by cat must equal
    // the program.
    r = run({"/bin/sh", "-c", "'" + packer + "' -q -o out main.lua | cat > piped.bin"}, here, true);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read("piped.bin") == program) << "standard output sent to a pipe";
    // The link is still there and still points where it did.
    EXPECT_EQ(fs::read_symlink(path("out")), "/proc/self/fd/1");
    fs::remove(path("out"));

    // A FIFO, named or through a link, is written as a stream.
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    fs::create_symlink("fifo", path("to-fifo"));
    for (const char* output : {"fifo", "to-fifo"}) {
        // cat reads the FIFO in the background so that the packer's open for writing does not wait
        // forever; the shell keeps the packer's status across the wait.
        r = run({"/bin/sh", "-c", "cat fifo > from-fifo.bin & '" + packer + "' -q -o " + output +
                                      " main.lua; status=$?; wait; exit $status"},
                here, true);
        EXPECT_EQ(r.status, 0) << output << ": " << r.err;
        EXPECT_TRUE(read("from-fifo.bin") == program) << output;
        // The FIFO stays a FIFO after the run, not replaced by a regular file.
        EXPECT_EQ(fs::status(path("fifo")).type(), fs::file_type::fifo) << output;
    }
    fs::remove(path("fifo"));
    fs::remove(path("to-fifo"));
    fs::remove(path("from-fifo.bin"));
    fs::remove(path("piped.bin"));

    // Refused: nothing written, every link as it was.
    fs::create_directories(path("folder"));
    write("folder/kept.txt", "kept");
    struct Refusal {
        std::vector<Link> links;
        Bytes err;
    };
    // A dangling link, even one whose target's folder is missing, and a loop of two links are
    // refused with status 1.
    const Refusal refused[] = {
        {{{"lnk", "missing.bin"}}, "Output file lnk is a link to nothing (missing.bin)\r\n"},
        {{{"lnk", "nowhere/missing.bin"}}, "Output file lnk is a link to nothing (nowhere/missing.bin)\r\n"},
        {{{"lnk", "lnk2"}, {"lnk2", "lnk"}}, "Output file lnk is a loop of links\r\n"},
    };
    for (const auto& c : refused) {
        for (const auto& link : c.links)
            fs::create_symlink(link.target, path(link.name));
        auto before = files_and_links();
        r = zemblor({"-q", "-o", "lnk", "main.lua"});
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(files_and_links(), before) << c.err << ": the links as they were, nothing written";
        for (const auto& link : c.links)
            fs::remove(path(link.name));
    }

    // A link to a folder, as in OutputLinkToAFolder, in another folder.
    fs::create_symlink("../folder", path("lib/lnk"));
    // A link in a subfolder whose relative target is a folder is refused too.
    r = zemblor({"-q", "-o", "lib/lnk", "main.lua"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Output file lib/lnk is a link to a folder\r\n");
    EXPECT_EQ(fs::read_symlink(path("lib/lnk")), "../folder");
    fs::remove(path("lib/lnk"));

    // An input reached through a link is still an input.
    fs::create_symlink("lib/util.lua", path("lnk"));
    auto before = files_and_links();
    // The output link points to a script that is also given as input, so the run is refused as in
    // OutputThatIsAlsoAnInput.
    r = zemblor({"-q", "-o", "lnk", "main.lua", "lib/util.lua"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Output file lnk is also an input file\r\n");
    EXPECT_EQ(files_and_links(), before);
}

// Windows shows a link to a folder (under Wine a Unix one too) as a
// reparse point: refused there as on Linux, the link and the folder as
// they were.
TEST_F(Packer, OutputLinkToAFolder)
{
    write("folder/kept.txt", "kept");
    // A relative link to a folder beside it, used as the output.
    fs::create_symlink("folder", path("lnk"));
    RunResult r = zemblor({"-q", "-o", "lnk", "main.lua"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, text("Output file lnk is a link to a folder\r\n"));
    EXPECT_EQ(fs::read_symlink(path("lnk")), "folder");
    EXPECT_EQ(read("folder/kept.txt"), "kept");
    // Exactly one entry left in the folder: the run wrote nothing into it.
    EXPECT_EQ(std::distance(fs::directory_iterator(path("folder")), fs::directory_iterator()), 1);
}

TEST_F(Packer, OutputIsExecutableOnLinux)
{
    SKIP_ON_WINDOWS("file modes are a Linux matter");
    RunResult r = zemblor({"-q", "-o", "app", "main.lua"});
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st;
    ASSERT_EQ(stat(path("app").c_str(), &st), 0);
    // Setting the mask returns the old one; it is set back at once, so the test reads the mask
    // without changing it.
    mode_t mask = umask(0);
    umask(mask);
    // The output gets every permission the mask allows: with a mask of 022 the mode is 0755.
    EXPECT_EQ(st.st_mode & 0777, 0777 & ~mask);
}

TEST_F(Packer, IncompressibleScriptStillPacks)
{
    Bytes random;
    // A linear congruential generator; the 32-bit unsigned state wraps around on overflow, so the
    // sequence is the same on every run.
    std::uint32_t x = 12345;
    for (int i = 0; i < 20000; i++) {
        x = x * 1103515245 + 12345;
        random += "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"[(x >> 16) % 62];
    }
    // Twenty thousand characters drawn from 62 letters and digits, as one string literal; the
    // chunk must still inflate to the engine's dump.
    write("noise.lua", "return '" + random + "'\n");
    RunResult r = zemblor({"-o", "app.bin", "noise.lua"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto e = read_payload(read("app.bin")).entries.at(0);
    auto dump = inflate_stream(read("app.bin").substr(e.chunk_offset, e.chunk_size));
    ASSERT_TRUE(dump);
    EXPECT_EQ(*dump, engine_dump("noise.lua", true));

    // Pure random bytes do not compress at all: the saving is negative.
    Bytes bytes;
    // The same generator gives 300 bytes of 0 to 255 as decimal escapes, so the dumped string
    // holds bytes that deflate cannot shrink.
    for (int i = 0; i < 300; i++) {
        x = x * 1103515245 + 12345;
        bytes += "\\" + std::to_string((x >> 16) % 256);
    }
    write("bytes.lua", "return \"" + bytes + "\"\n");
    r = zemblor({"-o", "app2.bin", "bytes.lua"});
    ASSERT_EQ(r.status, 0) << r.err;
    e = read_payload(read("app2.bin")).entries.at(0);
    dump = inflate_stream(read("app2.bin").substr(e.chunk_offset, e.chunk_size));
    ASSERT_TRUE(dump);
    // The chunk is larger than its dump, so the report's saving is negative and printed with a
    // minus sign.
    EXPECT_GT(e.chunk_size, dump->size());
    EXPECT_NE(r.out.find("(-"), std::string::npos) << r.out;
}

TEST_F(Packer, LimitsOfTheDirectoryEntry)
{
    // A module name of 1022 bytes fits, one of 1023 does not.
    std::string folder = std::string(200, 'd') + "/" + std::string(200, 'e') + "/" +
                         std::string(200, 'f') + "/" + std::string(200, 'g') + "/";
    // The folder part is 4 × 200 characters plus 4 slashes, 804 in all, so fits has 218 n's and a
    // module name of exactly 1022 bytes.
    std::string fits = folder + std::string(1022 - folder.size(), 'n') + ".lua";
    std::string too_long = folder + std::string(1023 - folder.size(), 'n') + ".lua";
    // The paths are built before the skip; only the files and runs depend on the platform.
    SKIP_ON_WINDOWS("paths of over 1000 characters do not open on Windows");
    write(fits, "return 1\n");
    write(too_long, "return 1\n");
    RunResult r = zemblor({"-q", "-o", "app.bin", fits});
    ASSERT_EQ(r.status, 0) << r.err;
    auto e = read_payload(read("app.bin")).entries.at(0);
    // The stored length counts the terminating NUL: 1022 + 1 = 1023.
    EXPECT_EQ(e.name_length, 1023u);

    r = zemblor({"-q", "-o", "app2.bin", too_long});
    EXPECT_EQ(r.status, 1);
    // The expected message gives the module name as the packer makes it: ".lua" dropped and
    // slashes turned to dots.
    std::string name = too_long.substr(0, too_long.size() - 4);
    for (auto& c : name)
        if (c == '/')
            c = '.';
    EXPECT_EQ(r.err, text("Module name too long: " + name + "\r\n"));
    EXPECT_FALSE(exists("app2.bin"));
}

TEST_F(Packer, ChunkOfFourMegabytesIsRefused)
{
    // Digits from a generator: 9 million deflate to just over 4 MiB.
    Bytes digits;
    // An xorshift generator from a fixed seed, so the digits are the same on every run.
    std::uint64_t x = 88172645463325252ull;
    while (digits.size() < 9'000'000) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        digits += char('0' + x % 10);
    }
    // Nine million digits in one long string literal; the chunk that results is too large to
    // embed.
    write("huge.lua", "return [[" + digits + "]]\n");
    RunResult r = zemblor({"-q", "-o", "app.bin", "huge.lua"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, text("Script huge.lua is too large to embed\r\n"));
    // A refused script leaves no output file.
    EXPECT_FALSE(exists("app.bin"));
}

TEST_F(Packer, ScriptsGivenTwiceAndNamesThatMeet)
{
    write("lib\\util.lua", "return 2\n");
    // main.lua is given twice; outside Windows a file literally named with a backslash is added,
    // whose name also becomes "lib.util".
    std::vector<std::string> args = {"-q", "-o", "app.bin", "main.lua", "main.lua", "lib/util.lua"};
    if (!windows())
        args.push_back("lib\\util.lua");
    RunResult r = zemblor(args);
    ASSERT_EQ(r.status, 0) << r.err;
    auto entries = read_payload(read("app.bin")).entries;
    // One entry per script argument: the three options are not scripts, and no duplicate is
    // dropped.
    ASSERT_EQ(entries.size(), args.size() - 3);
    EXPECT_EQ(entries[0].name, entries[1].name);
    // The same script given twice is compiled and stored twice, at two offsets under one name.
    EXPECT_NE(entries[0].chunk_offset, entries[1].chunk_offset);
    if (!windows()) {
        EXPECT_EQ(entries[2].name, entries[3].name);
    }
}

TEST_F(Packer, BaseThatAlreadyCarriesAPayload)
{
    // A packed program serves as base for a second run.
    RunResult r = zemblor({"-q", "-o", "first.bin", "main.lua"});
    ASSERT_EQ(r.status, 0) << r.err;
    Bytes first = read("first.bin");
    r = zemblor({"-q", "-b", "first.bin", "-o", "second.bin", "lib/util.lua"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The second run treats the whole first program as its base: the old payload is copied
    // unchanged and the new chunks follow it.
    expect_payload_of(read("second.bin"), first, {{"lib/util.lua", "lib.util"}}, true);
}

TEST_F(Packer, PathsOfAnyLength)
{
    SKIP_ON_WINDOWS("the ANSI file functions stop at 260 characters");
    // Four folders of 100 characters each, so every path here is over 400 characters long.
    std::string folder;
    for (int i = 0; i < 4; i++)
        folder += std::string(100, char('a' + i)) + "/";
    fs::create_directories(path(folder));
    write(folder + "base", base_bytes);
    RunResult r = zemblor({"-q", "-b", folder + "base", "-o", folder + "app", "main.lua"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read(folder + "app").substr(0, base_bytes.size()), base_bytes);

    // A missing base under a long path reports that path in full.
    r = zemblor({"-q", "-b", folder + "nothing", "-o", folder + "app", "main.lua"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Couldn't read base file " + folder + "nothing\r\n");
}
