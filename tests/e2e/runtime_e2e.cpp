// Packed programs run as processes: start-up, arguments, require, failures
// and exit statuses of both runtime builds.
#include "harness.hpp"

#include <zlib.h>

#include <cstdio>
#include <functional>
#include <iterator>

namespace {

using Scripts = std::vector<std::pair<std::string, Bytes>>;

// Wrapped by text(), this is what runtime-windowed writes to stderr each time these tests expect
// it to exit with status 2: a malformed directory, a bare stub, or memory running out during
// set-up. In those same cases runtime-console shows another message or nothing.
const Bytes startup_failure_message =
    "Unable to run this program; corrupted executable, permission problem or insufficient memory\r\n";
// runtime-console writes this, with status 3, for every row of HostilePayloads whose directory or
// trailer fields do not hold together. The windowed build shows the start-up message instead.
const Bytes corrupted_directory_message = "Invalid executable ! corrupted module directory\r\n";

// The fixture builds on E2E with helpers to pack scripts behind a stub and to forge payloads. It
// also predicts the exact refusal text a stub prints for a given file.
class Runtime : public E2E {
protected:
    // Writes the scripts and packs them, in order, behind a stub.
    std::string make(const Scripts& scripts, const std::string& stub = "runtime-console",
                     const std::string& name = "app")
    {
        // Paths keep the order of the list, and pack receives them in that order. The first script
        // becomes entry 0, the one run as main (DuplicateNamesAndTheMainModule relies on this).
        std::vector<std::string> paths;
        for (const auto& [path, source] : scripts) {
            write(path, source);
            paths.push_back(path);
        }
        std::string program = exe(name);
        pack(stub, program, paths);
        return program;
    }

    // The invalid-executable message for a file as it stands.
    Bytes invalid_message(const Bytes& file)
    {
        // The last 8 bytes are rebuilt as a little-endian 64-bit number, starting from byte 7. For
        // example, bytes 01 02 03 04 05 06 07 08 give 0x0807060504030201. The file must be at
        // least 16 bytes long.
        unsigned long long found = 0;
        for (int i = 7; i >= 0; i--)
            found = found << 8 | static_cast<unsigned char>(file[file.size() - 8 + i]);
        // The fixed text, 16 hex digits and one int come to about 135 characters, so 200 leaves
        // snprintf room to avoid truncating.
        char line[200];
        // trailer() below ends a payload with the count, a zero word and the 8-byte magic, so the
        // count sits 16 bytes from the end. Casting it to int makes a count with its top bit set
        // print as a negative number.
        std::snprintf(line, sizeof line,
                      "Invalid executable ! magic is 0x%016llX and should be 0x726F6C626D657A00 or "
                      "number of scripts embedded <1 (%d)\r\n",
                      found, static_cast<int>(le32(file, file.size() - 16)));
        return line;
    }

    // A stub followed by the given payload bytes.
    std::string hostile(const std::string& stub, const Bytes& payload)
    {
        // The file is made from raw bytes rather than through the packer: the stub's own file
        // followed by the payload. This lets any directory or trailer be forged. Execute
        // permission is then added so the new file can be started.
        std::string program = exe("hostile");
        write(program, read_file(target().program(stub)) + payload);
        fs::permissions(path(program), fs::perms::owner_all, fs::perm_options::add);
        return program;
    }
};

// The first line prints the vararg count and values the main chunk receives. The second prints
// arg[-1], #arg and arg[1..3], the third arg[0]. One run therefore shows both routes arguments
// take.
const Bytes print_args =
    "io.write(select('#', ...), ' ', table.concat({...}, '|'), '\\n')\n"
    "io.write(tostring(arg[-1]), ' ', #arg, ' ', arg[1], '|', arg[2], '|', arg[3], '\\n')\n"
    "io.write(arg[0], '\\n')\n";

}  // namespace

TEST_F(Runtime, ArgumentsReachArgAndTheMainChunk)
{
    std::string app = make({{"main.lua", print_args}});
    RunResult r = run_program(app, {"a", "b c", "q\"uote"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The three arguments arrive unchanged, including the space and the quote, both as ... and in
    // arg. arg[-1] is nil, so nothing sits before the program name.
    std::string first_lines = "3 a|b c|q\"uote\nnil 3 a|b c|q\"uote\n";
    // ASSERT stops the test here, so the substr below is never taken at a length that does not
    // match the output.
    ASSERT_EQ(r.out.substr(0, text(first_lines).size()), text(first_lines));
    std::string arg0 = r.out.substr(text(first_lines).size());
    // The Windows path is compared only at its tail: the program name plus the two characters of
    // \r\n.
    if (windows()) {
        // Windows hands over the program's full path.
        EXPECT_EQ(arg0.substr(arg0.size() - app.size() - 2), app + "\r\n");
    } else {
        // Elsewhere the program is started as ./name, and that exact string reaches arg[0].
        EXPECT_EQ(arg0, "./" + app + "\n");
    }
}

TEST_F(Runtime, ExitStatusOfBothBuilds)
{
    struct Case {
        const char* script;
        int console;
        int windowed;
    };
    // runtime-windowed takes its exit status from the main chunk's last return value when it is a
    // number or numeric string, and 0 otherwise. For example, return 'x', 7 gives 7, but return 7,
    // 'x' gives 0. runtime-console exits 0 in every row unless the script raises an error, and an
    // error gives 3 in both builds.
    const Case cases[] = {
        {"return 7", 0, 7},
        {"return '7'", 0, 7},
        {"return 7, 'x'", 0, 0},
        {"return 'x', 7", 0, 7},
        {"return nil", 0, 0},
        {"return true", 0, 0},
        {"local x = 1", 0, 0},
        {"return -1", 0, 255},  // the low 8 bits of 4294967295
        {"error('e', 0)", 3, 3},
    };
    // Both builds use the name app, so each packing overwrites the program the previous iteration
    // ran.
    for (const auto& c : cases) {
        for (const char* stub : {"runtime-console", "runtime-windowed"}) {
            std::string app = make({{"main.lua", c.script}}, stub);
            RunResult r = run_program(app);
            int expected = std::string(stub) == "runtime-console" ? c.console : c.windowed;
            EXPECT_EQ(r.status, expected) << stub << ": " << c.script;
        }
    }
}

TEST_F(Runtime, ErrorsEndWithATraceback)
{
    std::string app = make({{"e.lua", "local function f() error('boom') end\nf()\n"}});
    RunResult r = run_program(app);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, text("e:0: boom\nstack traceback:\n\t[C]: in function 'error'\n"
                          "\te: in function <e:0>\n\te: in function <e:0>"));
}

TEST_F(Runtime, ErrorValuesWithoutStringForm)
{
    // An error value with no string form is reported as one of these parenthesised descriptions,
    // still with status 3.
    const std::pair<const char*, const char*> cases[] = {
        {"error({})", "(error object is a table value)"},
        {"error(true)", "(error object is a boolean value)"},
        {"error(nil)", "(error object is a nil value)"},
    };
    for (const auto& [script, message] : cases) {
        std::string app = make({{"main.lua", script}});
        RunResult r = run_program(app);
        EXPECT_EQ(r.status, 3) << script;
        EXPECT_EQ(r.err, message) << script;
    }
}

TEST_F(Runtime, FailingTracebackHandler)
{
    // The replacing debug.traceback raises tb_error while the handler handles
    // main_error; the failed call's error value is what the report ends with.
    struct Case {
        const char* tb_error;
        const char* main_error;
        const char* e1;
        const char* e2;
    };
    const Case cases[] = {
        {"error('tb broken', 0)", "error('first', 0)", "tb broken", "first"},
        {"error({}, 0)", "error(true)", "(error object is a table value)",
         "(error object is a boolean value)"},
        {"error({})", "error({})", "(error object is a table value)",
         "(error object is a table value)"},
        {"error(true)", "error({})", "(error object is a boolean value)",
         "(error object is a table value)"},
        {"error(nil)", "error(false)", "(error object is a nil value)",
         "(error object is a boolean value)"},
        {"error(12, 0)", "error(nil)", "12", "(error object is a nil value)"},
    };
    // The first line replaces debug.traceback with a function that raises tb_error. The second
    // raises main_error, so the handler fails while handling it.
    for (const Case& c : cases) {
        Bytes script = "debug.traceback = function() " + std::string(c.tb_error) + " end\n" +
                       c.main_error + "\n";
        // The console and windowed programs get different names, c and w, so each run starts the
        // program just packed.
        std::string console = make({{"main.lua", script}}, "runtime-console", "c");
        RunResult r = run_program(console);
        EXPECT_EQ(r.status, 3) << script;
        // The console build writes the fixed header, E1 (the traceback's error) and E2 (the main
        // error) to stdout, each ending in \r\n. For example, the second row gives E1 as the table
        // description and E2 as the boolean one.
        EXPECT_EQ(r.out, text("Error in error handling !\r\nE1 : " + std::string(c.e1) +
                              "\r\nE2 : " + c.e2 + "\r\n"))
            << script;
        // stderr holds only E1, with no newline, in both builds.
        EXPECT_EQ(r.err, c.e1) << script;

        std::string windowed = make({{"main.lua", script}}, "runtime-windowed", "w");
        r = run_program(windowed);
        EXPECT_EQ(r.status, 3) << script;
        // The windowed build writes only the header line to stdout.
        EXPECT_EQ(r.out, text("Error in error handling !\r\n")) << script;
        EXPECT_EQ(r.err, c.e1) << script;
    }
}

TEST_F(Runtime, DebugLibraryRemoved)
{
    // With debug gone, the handler cannot build a traceback. The run still ends with status 3 and
    // only this short text on stderr.
    std::string app = make({{"main.lua", "debug = nil\nerror('x')\n"}});
    RunResult r = run_program(app);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error in error handling");
}

TEST_F(Runtime, StartupGlobalsAreGoneAndTheSearcherIsSecond)
{
    // By the time main runs, the globals embeddedfiles and loadembed are nil. package.loaders
    // holds 5 searchers. The second one, called directly, returns a loader for the embedded main
    // and a message string for an unknown name.
    std::string app = make({{"main.lua",
                             "print(embeddedfiles, loadembed, #package.loaders)\n"
                             "local s = package.loaders[2]\n"
                             "print(type(s), s('main') ~= nil, s('nothere'))\n"}});
    RunResult r = run_program(app);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, text("nil\tnil\t5\nfunction\ttrue\tNo embedded module 'nothere'\n"));
}

TEST_F(Runtime, SearchOrder)
{
    std::string app = make({{"main.lua",
                             "package.preload['pre'] = function() return 'preloaded' end\n"
                             "print(require('lib.util'), require('pre'), require('other'))\n"},
                            {"lib/util.lua", "return 'embedded util'\n"},
                            {"pre.lua", "return 'embedded pre'\n"}});
    // Beside the program: files of the same names, and one that is not embedded.
    write("lib/util.lua", "return 'from disk'\n");
    // pre has both a preload function and an embedded script, plus a disk file. The expected
    // output shows preload wins over the payload.
    write("pre.lua", "return 'pre from disk'\n");
    // other exists only on disk, so the searchers after the embedded one must still be reached.
    write("other.lua", "return 'other from disk'\n");
    RunResult r = run_program(app);
    EXPECT_EQ(r.status, 0) << r.err;
    // lib.util is embedded and on disk; the embedded copy wins.
    EXPECT_EQ(r.out, text("embedded util\tpreloaded\tother from disk\n"));
}

TEST_F(Runtime, MissingModule)
{
    std::string app = make({{"main.lua", "require('nothere')\n"}});
    RunResult r = run_program(app);
    EXPECT_EQ(r.status, 3);
    // The not-found text joins each searcher's message. The preload line is followed directly,
    // with no newline or tab, by the embedded searcher's message, and then by the disk searchers'
    // "no file" lines. Only the prefix up to the first "no file " is compared.
    Bytes expected = text("main:0: module 'nothere' not found:\n\tno field package.preload['nothere']"
                          "No embedded module 'nothere'\n\tno file ");
    EXPECT_EQ(r.err.substr(0, expected.size()), expected);
}

TEST_F(Runtime, DuplicateNamesAndTheMainModule)
{
    std::string app = make({{"main.lua",
                             "if ... == 'main' then print('main as module') return end\n"
                             "print('main', require('m'))\n"
                             "print(require('main'))\n"},
                            {"m.lua", "return 'first m'\n"},
                            {"m.luac", "return 'second m'\n"}});
    RunResult r = run_program(app);
    EXPECT_EQ(r.status, 0) << r.err;
    // m.lua and m.luac both give the module name m, and require returns the later entry, second m.
    // require('main') runs main.lua again with ... equal to 'main'. It prints and returns nothing,
    // so require yields true.
    EXPECT_EQ(r.out, text("main\tsecond m\nmain as module\ntrue\n"));

    // A later entry named like the main script: the main script is still entry 0.
    std::string twice = make({{"main.lua", "print('entry 0', require('main'))\n"},
                              {"main.luac", "return 'entry 1'\n"}},
                             "runtime-console", "twice");
    // Here the later entry also named main is the one require finds, while entry 0 is still what
    // runs first.
    r = run_program(twice);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, text("entry 0\tentry 1\n"));
}

TEST_F(Runtime, TracebacksNameTheModule)
{
    std::string app = make({{"main.lua", "require('lib.bad')\n"},
                            {"lib/bad.lua", "local function f() error('bad module') end\nf()\n"}});
    RunResult r = run_program(app);
    EXPECT_EQ(r.status, 3);
    Bytes head = text("lib.bad:0: bad module\nstack traceback:\n");
    EXPECT_EQ(r.err.substr(0, head.size()), head);
    // The module's chunk is named lib.bad: the path's slash becomes a dot and the extension is
    // dropped.
    EXPECT_NE(r.err.find("in function <lib.bad:0>"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("main: in function <main:0>"), std::string::npos) << r.err;
}

TEST_F(Runtime, SeveralModulesRunFromAnEmptyFolder)
{
    std::string app = make({{"main.lua", "local a = require('lib.a')\nprint(a.name(), require('lib.deep.b'))\n"},
                            {"lib/a.lua", "return { name = function() return 'a' .. require('lib.deep.b') end }\n"},
                            {"lib/deep/b.lua", "return 'b'\n"}});
    // The program is moved into a new empty folder and its sources are deleted. Every require must
    // then be served from the payload.
    fs::create_directory(path("empty"));
    fs::rename(path(app), path("empty/" + app));
    fs::remove_all(path("lib"));
    fs::remove(path("main.lua"));
    RunOptions options;
    options.cwd = dir / "empty";
    // The run starts inside empty, so the disk searchers find nothing there either.
    RunResult r = run_program(app, {}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    // lib.deep.b is required twice, once through lib.a and once from main, and gives b both times.
    EXPECT_EQ(r.out, text("ab\tb\n"));
}

TEST_F(Runtime, DamagedChunks)
{
    std::string app = make({{"main.lua", "print(pcall(require, 'mod'))\n"}, {"mod.lua", "return 'mod'\n"}});
    Bytes file = read(app);
    ReadPayload p = read_payload(file);
    Bytes damaged = file;
    // chunk_size - 2 falls inside the zlib stream's closing Adler-32 checksum. The deflate data
    // still decodes, and only the check fails.
    damaged[p.entries[1].chunk_offset + p.entries[1].chunk_size - 2] ^= 0x40;  // in the Adler-32
    write(app, damaged);
    // A disk copy of mod is provided, yet pcall returns false with the inflate message. A damaged
    // embedded chunk does not fall through to the disk searcher.
    write("mod.lua", "return 'from disk'\n");
    RunResult r = run_program(app);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, text("false\tError during data decompression\n"));

    // The main chunk itself: both builds fail with the message alone.
    for (const char* stub : {"runtime-console", "runtime-windowed"}) {
        std::string program = make({{"main.lua", "print('never')\n"}}, stub, "main_damaged");
        Bytes bytes = read(program);
        // Offset 5 lies in the compressed data past the 2-byte zlib header. All its bits are
        // flipped.
        bytes[read_payload(bytes).entries[0].chunk_offset + 5] ^= 0xFF;
        write(program, bytes);
        r = run_program(program);
        EXPECT_EQ(r.status, 3) << stub;
        EXPECT_EQ(r.out, "") << stub;
        EXPECT_EQ(r.err, "Error during data decompression") << stub;
    }
}

namespace {

// Encodes one directory entry. It writes the chunk offset, then one word with name_length in the
// top 10 bits and size in the low 22 bits, then the name bytes as given, which may disagree with
// name_length. For example, length 5 and size 40 give 5<<22|40 = 20971560. A size of 2^22 or more
// would spill into the length bits.
Bytes entry(std::uint32_t offset, std::uint32_t size, std::uint32_t name_length, const Bytes& name)
{
    Bytes bytes;
    append_le32(bytes, offset);
    append_le32(bytes, name_length << 22 | size);
    return bytes + name;
}

// Writes 16 bytes of little-endian words: directory offset, directory size, entry count, then a
// zero. The 8-byte magic follows, for 24 bytes in all, and these must be the file's last bytes.
Bytes trailer(std::uint32_t offset, std::uint32_t size, std::uint32_t count)
{
    Bytes bytes;
    append_le32(bytes, offset);
    append_le32(bytes, size);
    append_le32(bytes, count);
    append_le32(bytes, 0);
    return bytes + Bytes("\0zemblor", 8);
}

}  // namespace

TEST_F(Runtime, HostilePayloads)
{
    std::string app = make({{"main.lua", "io.write('ran')\n"}});
    Bytes file = read(app);
    ReadPayload p = read_payload(file);
    // The compressed main chunk is copied from a real packed program, so each forged payload
    // carries a chunk that inflates and runs.
    const Bytes chunk = file.substr(p.entries[0].chunk_offset, p.entries[0].chunk_size);
    const auto csize = static_cast<std::uint32_t>(chunk.size());
    const Bytes main_name("main\0", 5);

    enum Outcome { runs, corrupted, read_failure, inflate_failure };
    struct Row {
        const char* what;
        std::uint32_t count;
        Bytes directory;                      // entries as written; offsets relative to the base
        std::optional<std::uint32_t> offset;  // directory_offset; default: where it lies
        std::optional<std::uint32_t> size;    // directory_size; default: its length
        Outcome outcome;
    };
    // An entry offset of 0 means the chunk's real position. Any other offset is taken as relative
    // to the base and has the base size added below.
    const std::uint32_t at_chunk = 0;  // replaced by the chunk's real offset below
    const Row rows[] = {
        {"a sound payload", 1, entry(at_chunk, csize, 5, main_name), {}, {}, runs},
        {"huge entry_count", 0xFFFFFFFF, entry(at_chunk, csize, 5, main_name), {}, {}, corrupted},
        {"more entries than bytes", 2, entry(at_chunk, csize, 5, main_name), {}, {}, corrupted},
        {"name without NUL", 1, entry(at_chunk, csize, 4, "main"), {}, {}, corrupted},
        {"name_length past the end", 1, entry(at_chunk, csize, 100, main_name), {}, {}, corrupted},
        {"name_length 0", 1, entry(at_chunk, csize, 0, main_name), {}, {}, corrupted},
        {"directory_offset past the end", 1, entry(at_chunk, csize, 5, main_name), 0x7FFFFF00u, {}, corrupted},
        {"directory_offset of 2^31 and more", 1, entry(at_chunk, csize, 5, main_name), 0xFFFFFFF0u, {}, corrupted},
        {"directory_size 0 with one entry", 1, entry(at_chunk, csize, 5, main_name), {}, 0u, corrupted},
        {"directory_size past the end", 1, entry(at_chunk, csize, 5, main_name), {}, 0xFFFFFFFFu, corrupted},
        {"chunk_size 0", 1, entry(at_chunk, 0, 5, main_name), {}, {}, inflate_failure},
        {"chunk cut short", 1, entry(at_chunk, csize - 3, 5, main_name), {}, {}, inflate_failure},
        {"chunk beyond the end", 1, entry(0x100000, csize, 5, main_name), {}, {}, read_failure},
        {"chunk_offset of 2^31", 1, entry(0x80000000u, csize, 5, main_name), {}, {}, read_failure},
    };
    for (const char* stub : {"runtime-console", "runtime-windowed"}) {
        const Bytes base = read_file(target().program(stub));
        // The chunk is the first byte after the stub, so its absolute offset is the stub's size.
        const auto chunk_offset = static_cast<std::uint32_t>(base.size());
        for (const auto& row : rows) {
            Bytes directory = row.directory;
            std::uint32_t offset = le32(directory, 0);
            // For example, the chunk-beyond-the-end row's 0x100000 becomes base size + 0x100000,
            // far past the file's end.
            put_le32(directory, 0, offset == at_chunk ? chunk_offset : offset + chunk_offset);
            // The directory follows the chunk directly. Rows that give no offset or size use this
            // position and the directory's real length.
            auto directory_offset = static_cast<std::uint32_t>(base.size() + chunk.size());
            Bytes payload = chunk + directory +
                            trailer(row.offset.value_or(directory_offset),
                                    row.size.value_or(static_cast<std::uint32_t>(directory.size())),
                                    row.count);
            std::string program = hostile(stub, payload);
            RunResult r = run_program(program);
            bool windowed = std::string(stub) == "runtime-windowed";
            std::string what = std::string(stub) + ": " + row.what;
            // Every row, including the huge count and offsets, must end before the harness's time
            // limit.
            EXPECT_FALSE(r.timed_out) << what;
            switch (row.outcome) {
            case runs:
                EXPECT_EQ(r.status, 0) << what;
                EXPECT_EQ(r.out, "ran") << what;
                break;
            case corrupted:
                // Malformed directories split by build: windowed gives 2 with the start-up
                // message, and console gives 3 with the directory message.
                EXPECT_EQ(r.status, windowed ? 2 : 3) << what;
                EXPECT_EQ(r.err, text(windowed ? startup_failure_message : corrupted_directory_message))
                    << what;
                break;
            case read_failure:
                EXPECT_EQ(r.status, 3) << what;
                EXPECT_EQ(r.err, "Unable to read into the executable file") << what;
                break;
            case inflate_failure:
                EXPECT_EQ(r.status, 3) << what;
                EXPECT_EQ(r.err, "Error during data decompression") << what;
                break;
            }
        }
    }
}

TEST_F(Runtime, RefusedExecutables)
{
    // The bare stub, an empty payload and bytes behind the trailer.
    write("main.lua", "print('hi')\n");
    std::vector<std::string> programs;
    copy_stub("runtime-console", exe("bare"));
    // The packer is given a base but no scripts, so exe("empty") carries a payload with zero
    // entries. Its count fails the "<1" test in the refusal message.
    copy_stub("runtime-console", "stub.lvm");
    RunResult r = zemblor({"-q", "-b", "stub.lvm", "-o", exe("empty")});
    ASSERT_EQ(r.status, 0) << r.err;
    pack("runtime-console", exe("appended"), {"main.lua"});
    // Bytes appended after the trailer mean the file's last 8 bytes are no longer the magic.
    write(exe("appended"), read(exe("appended")) + "SIGNATURE BLOCK");
    // Behind the trailer, bytes whose count field reads as a negative number.
    pack("runtime-console", exe("negative"), {"main.lua"});
    write(exe("negative"), read(exe("negative")) + Bytes("\xFE\xFF\xFF\xFF....\x01\x02\xAB\xCD\xEF\x10\x32\x54", 16));
    // Each expected message is built from the program's own last 16 bytes, so the magic and count
    // shown are whatever those bytes hold.
    for (const std::string name : {"bare", "empty", "appended", "negative"}) {
        std::string program = exe(name);
        // Execute permission is added because these files were rewritten by write() or copied.
        fs::permissions(path(program), fs::perms::owner_all, fs::perm_options::add);
        r = run_program(program);
        EXPECT_EQ(r.status, 3) << name;
        EXPECT_EQ(r.out, "") << name;
        EXPECT_EQ(r.err, text(invalid_message(read(program)))) << name;
    }

    copy_stub("runtime-windowed", exe("bare_windowed"));
    r = run_program(exe("bare_windowed"));
    // The bare windowed stub fails with status 2 and the generic start-up text, not the detailed
    // refusal.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, text(startup_failure_message));
}

namespace {

// The least address space limit, to step bytes, under which a run does
// what fits says; none fits below lower.
std::uint64_t least_limit(std::uint64_t lower, std::uint64_t step,
                          const std::function<bool(std::uint64_t)>& fits)
{
    // Bisects between lower, assumed to fail, and 1 GiB, assumed to fit, until the gap is at most
    // step. It returns the fitting end, which lies within step above the threshold, provided fits
    // is monotonic. With lower 0 and a 4 KiB step, it takes 18 calls.
    std::uint64_t fails = lower, fit = 1ull << 30;
    while (fit - fails > step) {
        std::uint64_t mid = (fails + fit) / 2;
        (fits(mid) ? fit : fails) = mid;
    }
    return fit;
}

}  // namespace

// Memory that runs out before the main script runs (while the program takes
// a megabyte of arguments into arg) ends in the start-up failure of each
// build, as a stub that cannot open its engine does; never in the engine's
// panic. The address space is limited step by step between the least in
// which a stub gets as far as its own refusal of a missing payload and the
// least in which the packed program runs, so that each step fails at
// another allocation on the way.
TEST_F(Runtime, MemoryRunningOutBeforeTheMainRun)
{
    if (windows() || target().aarch64)
        GTEST_SKIP() << "limits the address space of a native Linux process";
    if (!ZEMBLOR_STUBS_CARRY_ENGINE)
        GTEST_SKIP() << "this build's stubs load the shared engine (sanitizers: they reserve terabytes)";
    // The main script prints only how many arguments it received. Reaching 8000 shows the whole
    // run fit.
    write("main.lua", "print(select('#', ...))\n");
    std::vector<std::string> args;
    // Each argument has 1 to 4 digits plus 120 x's, which comes to just under 1 MB over 8000
    // arguments.
    for (int i = 0; i < 8000; i++)
        args.push_back(std::to_string(i) + std::string(120, 'x'));
    auto run_within = [&](const std::string& program, std::uint64_t limit) {
        RunOptions options;
        options.address_space_limit = limit;
        return run_program(program, args, options);
    };
    copy_stub("runtime-console", exe("bare"));
    // The bare stub has no payload, so its refusal marks how far a stub gets on its own code.
    const Bytes refusal = text(invalid_message(read(exe("bare"))));
    constexpr std::uint64_t step = 4 << 10;
    // own_code is the least limit under which the bare stub still prints its refusal, using the
    // same megabyte of arguments.
    const std::uint64_t own_code = least_limit(0, step, [&](std::uint64_t limit) {
        return run_within(exe("bare"), limit).err == refusal;
    });
    const Bytes ran = "8000\n";
    for (const char* stub : {"runtime-console", "runtime-windowed"}) {
        SCOPED_TRACE(stub);
        std::string program = exe(stub + std::string("-app"));
        pack(stub, program, {"main.lua"});
        // 1 GiB must be enough, since least_limit assumes its upper end fits.
        ASSERT_EQ(run_within(program, 1ull << 30).out, ran);
        const std::uint64_t whole_run = least_limit(own_code, step, [&](std::uint64_t limit) {
            return run_within(program, limit).out == ran;
        });
        // At least 256 steps (1 MiB) must separate the two limits, or the sweep would test too few
        // allocations.
        ASSERT_GT(whole_run, own_code + 256 * step) << "the arguments take no memory to speak of";
        int startup_failures = 0;
        // The sweep goes from one step under the full run down toward own_code, testing every
        // second step. Each result counts as a full run, an out-of-memory error in the main run,
        // or a start-up failure.
        for (std::uint64_t limit = whole_run - step; limit > own_code; limit -= step * 2) {
            RunResult r = run_within(program, limit);
            std::string at = "limit " + std::to_string(limit) + ": ";
            if (r.out == ran) {
                EXPECT_EQ(r.status, 0) << at << r.err;
            } else if (r.status == 3 && r.err.find("not enough memory") != std::string::npos) {
                EXPECT_EQ(r.out, "") << at << "the main run fails, as a script does";
            } else {
                startup_failures++;
                bool windowed = std::string(stub) == "runtime-windowed";
                EXPECT_EQ(r.status, windowed ? 2 : 3) << at << r.out << r.err;
                EXPECT_EQ(r.out, "") << at;
                // On a start-up failure the console build prints nothing at all, while the
                // windowed one prints the start-up message.
                EXPECT_EQ(r.err, windowed ? text(startup_failure_message) : "") << at;
            }
        }
        EXPECT_GT(startup_failures, 0) << "no limit of the sweep ended the set-up";
    }
}

namespace {

// Letters and digits from a xorshift generator: about 6 bits a byte once deflated.
Bytes noise(std::size_t count)
{
    // With 64 characters, x & 63 picks each equally. The set has no ], so the text cannot close
    // the [[ ]] long string it is put in.
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-";
    // A fixed seed gives the same bytes on every run, so chunk sizes repeat from one run to the
    // next.
    std::uint32_t x = 2463534242u;
    Bytes bytes(count, ' ');
    for (auto& c : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = alphabet[x & 63];
    }
    return bytes;
}

Bytes deflate_stream(const Bytes& data)
{
    // compressBound gives a buffer large enough for any input. compress2 then sets size to the
    // actual length, and the buffer is cut to that length.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes out(size, '\0');
    // compress2 writes a zlib stream, with header and Adler-32, at level 9.
    int status = compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                           reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()), 9);
    EXPECT_EQ(status, Z_OK);
    out.resize(size);
    return out;
}

}  // namespace

TEST_F(Runtime, ModuleLocationsOfEveryMagnitude)
{
    // A module's place reaches its searcher as one number whose bits are the
    // chunk's offset and size (a denormal double); in a 32-bit engine it passes
    // through x87 registers. Offsets past 2^24 (more than a float holds) and
    // sizes from a few bytes to over a megabyte must come back bit for bit.
    const std::size_t lengths[] = {0, 1000, 100'000, 1'600'000};
    Bytes main;
    std::vector<std::string> args = {"-q", "-b", "padded.base", "-o", exe("app"), "main.lua"};
    Bytes expected;
    for (std::size_t i = 0; i < std::size(lengths); i++) {
        std::string name = "m" + std::to_string(i);
        // Each module returns its string's length, so the output repeats the lengths only if every
        // chunk was found and inflated whole.
        write(name + ".lua", "return #[[" + noise(lengths[i]) + "]]\n");
        main += "io.write(require('" + name + "'), ' ')\n";
        args.push_back(name + ".lua");
        expected += std::to_string(lengths[i]) + " ";
    }
    write("main.lua", main);
    // The base is padded with 2^24 + 3 bytes, which pushes every chunk's offset past 2^24.
    write("padded.base", read_file(target().program("runtime-console")) + Bytes((1u << 24) + 3, 'z'));
    RunResult r = zemblor(args);
    ASSERT_EQ(r.status, 0) << r.err;
    auto entries = read_payload(read(exe("app"))).entries;
    ASSERT_EQ(entries.size(), std::size(lengths) + 1);
    // These checks confirm the layout reaches the magnitudes the test is meant to cover before
    // running it.
    EXPECT_GT(entries[1].chunk_offset, 1u << 24);
    EXPECT_LT(entries[1].chunk_size, 64u);
    EXPECT_GT(entries.back().chunk_size, 1u << 20);
    r = run_program(exe("app"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected);
}

TEST_F(Runtime, BytecodeOfTheOtherWordSizeIsRefused)
{
    // Bit 0x08 of a dump's flags marks 64-bit frames: an x86-64 engine writes
    // 0A, a 32-bit one 02, and neither loads the other's. The module's own dump
    // with that bit flipped stands for the other word size.
    std::string app = make({{"main.lua", "print(pcall(require, 'mod'))\n"}, {"mod.lua", "return 'mod'\n"}});
    Bytes file = read(app);
    ReadPayload p = read_payload(file);
    // The module's chunk is inflated back to its bytecode dump so one flag bit can be flipped.
    auto dump = inflate_stream(file.substr(p.entries[1].chunk_offset, p.entries[1].chunk_size));
    ASSERT_TRUE(dump);
    (*dump)[4] ^= 0x08;
    write("mod.bc", *dump);
    // The engine itself loads the altered dump, and its message must mention incompatibility.
    RunResult oracle = luajit({"-e", "local f = io.open('mod.bc', 'rb') local s = f:read('*a') f:close() "
                                     "print(loadstring(s, '@mod'))"});
    ASSERT_EQ(oracle.status, 0) << oracle.err;
    ASSERT_NE(oracle.out.find("incompatible"), Bytes::npos) << oracle.out;

    Bytes chunk = deflate_stream(*dump);
    // The file is kept up to the module's chunk, and the recompressed dump is appended. The main
    // chunk lies before the module's chunk, so its offset and size stay valid.
    Bytes rebuilt = file.substr(0, p.entries[1].chunk_offset) + chunk;
    const auto directory_offset = static_cast<std::uint32_t>(rebuilt.size());
    // A new directory is written for the two entries, with name lengths counting the NUL: 5 for
    // main and 4 for mod. The trailer is given count 2.
    Bytes directory = entry(p.entries[0].chunk_offset, p.entries[0].chunk_size, 5, Bytes("main\0", 5)) +
                      entry(p.entries[1].chunk_offset, static_cast<std::uint32_t>(chunk.size()), 4,
                            Bytes("mod\0", 4));
    write(app, rebuilt + directory + trailer(directory_offset, static_cast<std::uint32_t>(directory.size()), 2));
    RunResult r = run_program(app);
    EXPECT_EQ(r.status, 0) << r.err;
    // The oracle printed nil and the message; require gives false and the same message.
    EXPECT_EQ(r.out, "false" + oracle.out.substr(oracle.out.find('\t')));
}

TEST_F(Runtime, HotLoopsRunCompiledByTheJit)
{
    // Loops hot enough to be traced and compiled to machine code (on arm64
    // too, under qemu): the results and the engine's own report of the
    // compiled traces equal the engine's when it runs the script itself.
    const Bytes script =
        "local jit = require('jit')\n"
        "local n = 0\n"
        "for i = 1, 1000000 do n = (n + i * 3) % 1000003 end\n"
        "local t = {}\n"
        "for i = 1, 200000 do t[i] = i * 0.5 end\n"
        "local s = 0\n"
        "for i = #t, 1, -1 do s = s + t[i] end\n"
        "local function fib(k) if k < 2 then return k end return fib(k - 1) + fib(k - 2) end\n"
        "print(jit.status(), jit.arch, n, s, fib(24), require('jit.util').traceinfo(1) ~= nil)\n";
    std::string app = make({{"main.lua", script}});
    // The engine runs the same script directly to provide the expected output.
    RunResult oracle = luajit({"main.lua"});
    ASSERT_EQ(oracle.status, 0) << oracle.err;
    // The oracle's output must start with "true\t", showing that jit.status() reported the
    // compiler on.
    ASSERT_EQ(oracle.out.rfind("true\t", 0), 0u) << "the engine runs with its compiler on: " << oracle.out;
    RunResult r = run_program(app);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, oracle.out);
    // The last field is true only if trace 1 exists, so at least one loop was compiled.
    EXPECT_NE(r.out.find("\ttrue"), Bytes::npos) << "a trace was compiled: " << r.out;
}
