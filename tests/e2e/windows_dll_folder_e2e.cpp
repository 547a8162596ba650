// The folder of DLLs that Windows' own loader loads for a packed program
// (platform/library_folder_windows.cpp): %LOCALAPPDATA%\zemblor\dlls, or
// ZEMBLOR_DLL_FOLDER. The program carries chain_a.dll, the chain_b.dll it
// imports and selflookup.dll, all three loaded by Windows, with the
// forwarder lua51.dll they import the engine's API from; it prints the file
// Windows loaded each of them from (GetModuleFileNameW through the FFI).
// After a run the folder holds exactly those four files under their keys
// and nothing else; the program's read-only folder and TEMP are as they
// were; later runs reuse the files, put damaged ones right, and two
// programs starting at once with an empty folder both fill and use it.
//
// Wine gives every process an administrator's elevated token. The cases of
// a program that is not elevated start it through limited.exe, a packed
// program that starts its arguments with the limited token linked to its
// own (as Windows gives an administrator's programs that were not run as
// administrator); the elevated cases start it directly, and its folder is
// then C:\ProgramData\zemblor\dlls, every folder on the way checked.
#include "harness.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

namespace {

// Every program of the tests first answers "where": its user's folders.
const Bytes where_prologue =
    "if ... == 'where' then print(os.getenv('LOCALAPPDATA')) print(os.getenv('TEMP')) return end\n";

const Bytes script = R"(local ffi = require('ffi')
ffi.cdef[[
void* __stdcall GetModuleHandleA(const char* name);
uint32_t __stdcall GetModuleFileNameW(void* module, uint16_t* path, uint32_t size);
int __stdcall WideCharToMultiByte(uint32_t page, uint32_t flags, const uint16_t* wide, int length,
                                  char* out, int size, const char* default_char, int* used);
]]
-- The file Windows loaded a DLL from, in UTF-8.
local function file_of(name)
  local module = ffi.C.GetModuleHandleA(name)
  if module == nil then return 'not loaded' end
  local wide = ffi.new('uint16_t[?]', 4096)
  local length = ffi.C.GetModuleFileNameW(module, wide, 4096)
  local out = ffi.new('char[?]', 16384)
  return ffi.string(out, ffi.C.WideCharToMultiByte(65001, 0, wide, length, out, 16384, nil, nil))
end
print(require('chain_a').value, require('selflookup').look().file_name)
for _, name in ipairs({'chain_a.dll', 'chain_b.dll', 'selflookup.dll', 'lua51.dll'}) do
  print(name, file_of(name))
end
)";

// Starts its arguments (a program and its arguments) with the limited
// token linked to its own, handing on its standard handles, its folder
// and its environment; ends with the program's status.
const Bytes limited_script = R"(local ffi = require('ffi')
ffi.cdef[[
typedef struct {
  uint32_t cb; void* reserved; void* desktop; void* title;
  uint32_t x, y, x_size, y_size, x_chars, y_chars, fill, flags;
  uint16_t show, reserved_size; void* reserved_bytes; void* input; void* output; void* error;
} startup_info;
typedef struct { void* process; void* thread; uint32_t process_id, thread_id; } process_info;
void* __stdcall GetCurrentProcess(void);
int __stdcall OpenProcessToken(void* process, uint32_t access, void** token);
int __stdcall GetTokenInformation(void* token, int class, void* information, uint32_t size, uint32_t* returned);
int __stdcall CreateProcessAsUserW(void* token, const uint16_t* application, uint16_t* command_line,
                                   void* process_attributes, void* thread_attributes, int inherit,
                                   uint32_t flags, void* environment, const uint16_t* folder,
                                   startup_info* startup, process_info* process);
int __stdcall MultiByteToWideChar(uint32_t page, uint32_t flags, const char* text, int length,
                                  uint16_t* wide, int size);
uint32_t __stdcall WaitForSingleObject(void* handle, uint32_t milliseconds);
int __stdcall GetExitCodeProcess(void* process, uint32_t* status);
]]
local advapi32 = ffi.load('advapi32')
local function wide(text)
  local out = ffi.new('uint16_t[?]', #text * 2 + 1)
  ffi.C.MultiByteToWideChar(65001, 0, text, -1, out, #text * 2 + 1)
  return out
end
local token = ffi.new('void*[1]')
assert(advapi32.OpenProcessToken(ffi.C.GetCurrentProcess(), 0xF01FF, token) ~= 0)
local linked, size = ffi.new('void*[1]'), ffi.new('uint32_t[1]')
assert(advapi32.GetTokenInformation(token[0], 19, linked, ffi.sizeof('void*'), size) ~= 0)  -- TokenLinkedToken
local words = {}
for i = 1, select('#', ...) do words[i] = '"' .. select(i, ...) .. '"' end
local startup = ffi.new('startup_info')
startup.cb = ffi.sizeof(startup)
local process = ffi.new('process_info')
assert(advapi32.CreateProcessAsUserW(linked[0], wide((...)), wide(table.concat(words, ' ')), nil, nil, 1, 0,
                                     nil, nil, startup, process) ~= 0)
ffi.C.WaitForSingleObject(process.process, 0xFFFFFFFF)
local status = ffi.new('uint32_t[1]')
ffi.C.GetExitCodeProcess(process.process, status)
os.exit(status[0])
)";

// A DLL Windows loads for the program: its file name and bytes.
struct Dll {
    std::string name;
    Bytes bytes;
};

// The folder a DLL's file is kept in: its 64-bit FNV-1a hash and its
// size, in hexadecimal.
std::string key_of(const Bytes& bytes)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char b : bytes)
        hash = (hash ^ b) * 1099511628211ull;
    char key[40];
    std::snprintf(key, sizeof key, "%016llx-%08zx", static_cast<unsigned long long>(hash), bytes.size());
    return key;
}

// Every file and folder below root, as paths relative to it, sorted; none
// when root is missing.
std::vector<std::string> tree(const fs::path& root)
{
    std::vector<std::string> entries;
    if (!fs::exists(root))
        return entries;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        entries.push_back(fs::relative(entry.path(), root).string());
    std::sort(entries.begin(), entries.end());
    return entries;
}

std::vector<std::string> listing(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class WindowsDllFolder : public WindowsModulesTest {
protected:
    void SetUp() override
    {
        WindowsModulesTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        const char* prefix = std::getenv("WINEPREFIX");
        ASSERT_TRUE(prefix != nullptr) << "the suite runs in a Wine prefix of its own (WINEPREFIX)";
        wine_prefix = prefix;
    }

    // Packs main (with the prologue that answers "where") and the DLLs
    // into alone/app.exe, alone in a folder the program cannot write to;
    // finds where its user's folders are in the Wine prefix. Windows is to
    // load the DLLs named in loaded, and the forwarder, whose bytes are the
    // program's chunk of it.
    void set_up_program(const Bytes& main, const std::vector<Dll>& packed, const std::vector<std::string>& loaded)
    {
        write("main.lua", where_prologue + main);
        std::vector<std::string> inputs = {"main.lua"};
        for (const auto& dll : packed) {
            write(dll.name, dll.bytes);
            inputs.push_back(dll.name);
            if (std::find(loaded.begin(), loaded.end(), dll.name) != loaded.end())
                dlls.push_back(dll);
        }
        ASSERT_NO_FATAL_FAILURE(pack("runtime-console", exe("app"), inputs));
        fs::create_directories(path("alone"));
        fs::rename(path(exe("app")), path("alone") / exe("app"));
        write("limited.lua", limited_script);
        ASSERT_NO_FATAL_FAILURE(pack("runtime-console", exe("limited"), {"limited.lua"}));
        ASSERT_NO_FATAL_FAILURE(add_forwarder());
        make_read_only(path("alone"));

        RunResult where = run_app({"where"});
        ASSERT_EQ(where.status, 0) << where.err;
        std::size_t first_end = where.out.find("\r\n"), second_end = where.out.rfind("\r\n");
        ASSERT_TRUE(first_end != Bytes::npos && second_end > first_end) << where.out;
        local_app_data = where.out.substr(0, first_end);
        temp = unix_path(where.out.substr(first_end + 2, second_end - first_end - 2));
        // A folder left by earlier tests in the prefix goes: removing it
        // is always safe, and this test sees what its runs write.
        ours = unix_path(local_app_data + "\\zemblor");
        fs::remove_all(ours);
        elevated_ours = wine_prefix / "drive_c" / "ProgramData" / "zemblor";
        fs::remove_all(elevated_ours);
        fs::create_directories(temp);
    }

    // The program of most cases: chain_a.dll, the chain_b.dll it imports
    // and selflookup.dll, all three loaded by Windows.
    void set_up_program()
    {
        std::vector<Dll> packed;
        for (const char* dll : {"chain/chain_a.dll", "chain/chain_b.dll", "selflookup.dll"})
            packed.push_back({fs::path(dll).filename().string(), read_file(target().c_modules / dll)});
        set_up_program(script, packed, {"chain_a.dll", "chain_b.dll", "selflookup.dll"});
    }

    void add_forwarder()
    {
        const Bytes program = read_file(path("alone") / exe("app"));
        for (const auto& entry : read_payload(program).entries) {
            if (entry.name == std::string("lua51.dll", 10)) {
                std::optional<Bytes> forwarder = inflate_stream(program.substr(entry.chunk_offset, entry.chunk_size));
                ASSERT_TRUE(forwarder.has_value());
                dlls.push_back({"lua51.dll", *forwarder});
                return;
            }
        }
        FAIL() << "the program carries no forwarder lua51.dll";
    }

    // Takes the right to write from everyone; root, whom that does not
    // stop, meets the immutable flag, where the file system has it.
    void make_read_only(const fs::path& folder)
    {
        fs::permissions(folder, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
        if (geteuid() == 0)
            run({"chattr", "+i", folder.string()}, {}, true);
    }

    void TearDown() override
    {
        if (geteuid() == 0 && fs::exists(path("alone")))
            run({"chattr", "-i", path("alone").string()}, {}, true);
        std::error_code ignored;
        fs::permissions(path("alone"), fs::perms::owner_all, fs::perm_options::add, ignored);
        E2E::TearDown();
    }

    // The Unix path of a folder on the prefix's drive C:.
    fs::path unix_path(const std::string& windows) const
    {
        EXPECT_TRUE(windows.size() > 3 && windows.substr(0, 3) == "C:\\") << windows;
        std::string rest = windows.substr(3);
        std::replace(rest.begin(), rest.end(), '\\', '/');
        return wine_prefix / "drive_c" / rest;
    }

    // Runs alone/app.exe, not elevated, from its own folder (or another),
    // nothing on WINEPATH.
    RunResult run_app(const std::vector<std::string>& args = {}, const std::map<std::string, std::string>& env = {},
                      const std::string& folder = "alone")
    {
        std::vector<std::string> argv = {path(exe("limited")).string(), wine_path(path("alone") / exe("app"))};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_in(folder, argv, env);
    }

    // Runs alone/app.exe elevated, as Wine runs every program.
    RunResult run_elevated(const std::vector<std::string>& args = {},
                           const std::map<std::string, std::string>& env = {})
    {
        std::vector<std::string> argv = {(path("alone") / exe("app")).string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_in("alone", argv, env);
    }

    RunResult run_in(const std::string& folder, const std::vector<std::string>& argv,
                     const std::map<std::string, std::string>& env)
    {
        RunOptions options;
        options.cwd = path(folder);
        options.env = env;
        options.env["WINEPATH"] = "";
        options.timeout_seconds = 120;
        return run(argv, options);
    }

    // What a folder of DLLs holds once they are kept there: a folder per
    // key, each DLL's file in it.
    std::vector<std::string> kept(const std::string& below = "") const
    {
        std::vector<std::string> entries;
        if (!below.empty())
            entries.push_back(below);
        const std::string prefix = below.empty() ? "" : below + "/";
        for (const auto& dll : dlls) {
            entries.push_back(prefix + key_of(dll.bytes));
            entries.push_back(prefix + key_of(dll.bytes) + "/" + dll.name);
        }
        std::sort(entries.begin(), entries.end());
        return entries;
    }

    // What the program prints when it loaded each DLL from its file in
    // the folder (a Windows path).
    Bytes output_with_dlls_in(const std::string& folder) const
    {
        Bytes out = "42\tselflookup.dll\n";
        for (const auto& dll : dlls)
            out += dll.name + "\t" + folder + "\\" + key_of(dll.bytes) + "\\" + dll.name + "\n";
        return text(out);
    }

    // Each DLL's file in the folder holds its bytes.
    void expect_right_bytes(const fs::path& folder) const
    {
        for (const auto& dll : dlls)
            EXPECT_EQ(read_file(folder / key_of(dll.bytes) / dll.name), dll.bytes) << dll.name;
    }

    fs::path wine_prefix;
    std::vector<Dll> dlls;
    std::string local_app_data;  // as the program sees it (C:\users\...)
    fs::path ours;               // LOCALAPPDATA\zemblor, on the Unix side
    fs::path elevated_ours;      // C:\ProgramData\zemblor, on the Unix side
    fs::path temp;               // TEMP, on the Unix side
};

}  // namespace

TEST_F(WindowsDllFolder, RunsLeaveTheDllsInTheFolderAndReuseThem)
{
    ASSERT_NO_FATAL_FAILURE(set_up_program());
    const std::vector<std::string> temp_before = listing(temp);
    const Bytes expected = output_with_dlls_in(local_app_data + "\\zemblor\\dlls");

    RunResult first = run_app();
    EXPECT_EQ(first.err, "");
    EXPECT_EQ(first.out, expected);
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(tree(ours), kept("dlls"));
    expect_right_bytes(ours / "dlls");
    EXPECT_EQ(listing(path("alone")), std::vector<std::string>{exe("app")});
    EXPECT_EQ(listing(temp), temp_before);

    // A second run finds each file right and loads it as it is: its bytes
    // and its time of change stay (set a day back, which a file written
    // again would not keep).
    const auto day_ago = fs::file_time_type::clock::now() - std::chrono::hours(24);
    for (const auto& dll : dlls)
        fs::last_write_time(ours / "dlls" / key_of(dll.bytes) / dll.name, day_ago);
    RunResult second = run_app();
    EXPECT_EQ(second.err, "");
    EXPECT_EQ(second.out, expected);
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(tree(ours), kept("dlls"));
    expect_right_bytes(ours / "dlls");
    for (const auto& dll : dlls)
        EXPECT_EQ(fs::last_write_time(ours / "dlls" / key_of(dll.bytes) / dll.name), day_ago) << dll.name;
    EXPECT_EQ(listing(path("alone")), std::vector<std::string>{exe("app")});
    EXPECT_EQ(listing(temp), temp_before);
}

TEST_F(WindowsDllFolder, DamagedFilesAreWrittenAgain)
{
    ASSERT_NO_FATAL_FAILURE(set_up_program());
    const Bytes expected = output_with_dlls_in(local_app_data + "\\zemblor\\dlls");
    RunResult first = run_app();
    ASSERT_EQ(first.out, expected) << first.err;
    struct Case {
        const char* damage;
        Bytes (*damaged)(const Bytes& right);
    };
    const Case cases[] = {
        {"a byte flipped", [](const Bytes& right) {
             Bytes b = right;
             b[b.size() / 2] ^= 0x20;
             return b;
         }},
        {"cut to half", [](const Bytes& right) { return right.substr(0, right.size() / 2); }},
        {"emptied", [](const Bytes&) { return Bytes(); }},
        {"a byte added", [](const Bytes& right) { return right + '\0'; }},
    };
    for (const auto& c : cases) {
        for (const auto& dll : dlls)
            write_file(ours / "dlls" / key_of(dll.bytes) / dll.name, c.damaged(dll.bytes));
        RunResult r = run_app();
        EXPECT_EQ(r.err, "") << c.damage;
        EXPECT_EQ(r.out, expected) << c.damage;
        EXPECT_EQ(r.status, 0) << c.damage;
        EXPECT_EQ(tree(ours), kept("dlls")) << c.damage;
        expect_right_bytes(ours / "dlls");
    }
}

TEST_F(WindowsDllFolder, ZemblorDllFolderNamesTheFolder)
{
    ASSERT_NO_FATAL_FAILURE(set_up_program());
    fs::create_directories(path("elsewhere"));
    fs::create_directories(path("ending"));
    struct Case {
        std::string folder;  // below the test's folder
        std::string given;   // ZEMBLOR_DLL_FOLDER
        std::string run_in;  // the current folder
    };
    const Case cases[] = {
        // Made by the program, its name outside ASCII.
        {"Zoë 日本", wine_path(path("Zoë 日本")), "alone"},
        // Given with a separator at its end.
        {"ending", wine_path(path("ending")) + "\\", "alone"},
        // Relative: to the current folder.
        {"elsewhere/relative", "relative", "elsewhere"},
    };
    for (const auto& c : cases) {
        RunResult r = run_app({}, {{"ZEMBLOR_DLL_FOLDER", c.given}}, c.run_in);
        EXPECT_EQ(r.err, "") << c.folder;
        EXPECT_EQ(r.out, output_with_dlls_in(wine_path(path(c.folder)))) << c.folder;
        EXPECT_EQ(r.status, 0) << c.folder;
        EXPECT_EQ(tree(path(c.folder)), kept()) << c.folder;
        expect_right_bytes(path(c.folder));
        EXPECT_FALSE(fs::exists(ours)) << c.folder;
    }
}

TEST_F(WindowsDllFolder, TwoProgramsAtOnceFillAnEmptyFolder)
{
    // Both find the folder empty, both write the same files: whichever
    // puts a file in place first, the other finds it there, or cannot
    // open or replace it for an instant while the first one is putting it
    // in place. A few rounds, each a new race.
    const int rounds = 20;
    ASSERT_NO_FATAL_FAILURE(set_up_program());
    const Bytes expected = output_with_dlls_in(local_app_data + "\\zemblor\\dlls");
    std::string launcher;
    for (const auto& word : target().launcher)
        launcher += word + " ";
    // Each writes what it prints and its status to files of its own.
    std::string both;
    for (const char* one : {"one", "two"})
        both += std::string("{ ") + launcher + "../" + exe("limited") + " " + exe("app") + " > ../" + one +
                ".out 2> ../" + one + ".err; echo $? > ../" + one + ".status; } & ";
    both += "wait";
    RunOptions options;
    options.cwd = path("alone");
    options.timeout_seconds = 240;
    for (int round = 0; round < rounds; round++) {
        fs::remove_all(ours);
        RunResult r = run({"sh", "-c", both}, options, true);
        ASSERT_EQ(r.status, 0) << r.err;
        for (const char* one : {"one", "two"}) {
            EXPECT_EQ(read(std::string(one) + ".out"), expected) << one << " in round " << round;
            EXPECT_EQ(read(std::string(one) + ".err"), "") << one << " in round " << round;
            EXPECT_EQ(read(std::string(one) + ".status"), "0\n") << one << " in round " << round;
        }
        EXPECT_EQ(tree(ours), kept("dlls")) << "round " << round;
        expect_right_bytes(ours / "dlls");
    }
}

TEST_F(WindowsDllFolder, ADllThatCannotLoadIsACatchableErrorAndNothingIsWrittenForIt)
{
    // selflookup.dll as needy.dll, its import of msvcrt.dll renamed to one
    // no system has; selflookup.dll itself beside it.
    const Bytes selflookup = read_file(target().c_modules / "selflookup.dll");
    Bytes needy = selflookup;
    std::size_t at = needy.find(Bytes("msvcrt.dll\0", 11));
    ASSERT_NE(at, Bytes::npos);
    needy.replace(at, 6, "msvcrz");
    // The modules named by the arguments, else both.
    const Bytes main =
        "local names = select('#', ...) > 0 and {...} or {'needy', 'selflookup'}\n"
        "for _, name in ipairs(names) do\n"
        "  local ok, result = pcall(require, name)\n"
        "  print(name, ok, ok and result.look().file_name or result)\n"
        "end\n";
    ASSERT_NO_FATAL_FAILURE(
        set_up_program(main, {{"needy.dll", needy}, {"selflookup.dll", selflookup}}, {"selflookup.dll"}));
    // Packing it, the packer notes the import that nothing will serve
    // (msvcrz.dll: neither carried nor Windows'); packing goes on. The
    // forwarder lies beside the stub, as installed, while it packs.
    {
        copy_stub("runtime-console", "stub.base");
        fs::copy_file(target().program("runtime-console").parent_path() / "lua51.dll", path("lua51.dll"));
        RunResult packed =
            zemblor({"-b", "stub.base", "-o", exe("noted"), "main.lua", "needy.dll", "selflookup.dll"});
        fs::remove(path("lua51.dll"));
        EXPECT_EQ(packed.err, text("Note: C module needy.dll imports msvcrz.dll, which the program does not carry "
                                   "and Windows does not provide: the program looks for it in the system folder "
                                   "only\r\n"));
        EXPECT_EQ(packed.status, 0);
        EXPECT_TRUE(exists(exe("noted")));
    }
    const Bytes needy_fails =
        "needy\tfalse\terror loading module 'needy' from embedded library 'needy':\n"
        "\tneedy needs msvcrz.dll, which is neither in the program nor in the system folder (error 126)\n";
    // A file where the folder of DLLs would be: none can be kept.
    write("a file", "not a folder");
    // (needy alone where no folder can be made: which of its imports fails
    // first, the forwarder's or msvcrz.dll, is their order in its table.)
    struct Case {
        const char* what;
        std::vector<std::string> modules;
        std::map<std::string, std::string> env;
        Bytes out;
        std::vector<std::string> ours;  // what LOCALAPPDATA\zemblor holds
    };
    const Case cases[] = {
        {"import missing", {}, {}, text(needy_fails + "selflookup\ttrue\tselflookup.dll\n"), kept("dlls")},
        {"no folder", {"selflookup"}, {{"ZEMBLOR_DLL_FOLDER", wine_path(path("a file"))}},
         // The message is the system's, here Wine's.
         text("selflookup\tfalse\terror loading module 'selflookup' from embedded library 'selflookup':\n"
              "\tthe folder " + wine_path(path("a file")) +
              " for lua51.dll cannot be made: File already exists. (error 183)\n"),
         {}},
    };
    for (const auto& c : cases) {
        fs::remove_all(ours);
        RunResult r = run_app(c.modules, c.env);
        EXPECT_EQ(r.err, "") << c.what;
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.status, 0) << c.what;
        EXPECT_EQ(tree(ours), c.ours) << c.what;
        EXPECT_EQ(read("a file"), "not a folder") << c.what;
    }
}

TEST_F(WindowsDllFolder, AnElevatedProgramKeepsItsDllsWhereOnlyAdministratorsCanChangeThem)
{
    ASSERT_NO_FATAL_FAILURE(set_up_program());
    // ZEMBLOR_DLL_FOLDER, which any program of the user can set, is no way
    // around it.
    fs::create_directories(path("given"));
    RunResult r = run_elevated({}, {{"ZEMBLOR_DLL_FOLDER", wine_path(path("given"))}});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, output_with_dlls_in("C:\\ProgramData\\zemblor\\dlls"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(tree(elevated_ours), kept("dlls"));
    expect_right_bytes(elevated_ours / "dlls");
    EXPECT_EQ(tree(path("given")), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(ours));
}

TEST_F(WindowsDllFolder, AnElevatedProgramFollowsNoLinkOnTheWayToItsDlls)
{
    // selflookup alone: the forwarder lua51.dll is the first DLL it keeps.
    const Bytes selflookup = read_file(target().c_modules / "selflookup.dll");
    const Bytes main = "local ok, result = pcall(require, 'selflookup')\n"
                       "print(ok, ok and result.look().file_name or result)\n";
    ASSERT_NO_FATAL_FAILURE(set_up_program(main, {{"selflookup.dll", selflookup}}, {"selflookup.dll"}));
    const Dll& forwarder = dlls.back();
    ASSERT_EQ(forwarder.name, "lua51.dll");
    const std::string key = key_of(forwarder.bytes);
    const std::string refused =
        "false\terror loading module 'selflookup' from embedded library 'selflookup':\n\t";
    // Each case plants a link to elsewhere (a folder, or a file there
    // holding the forwarder's own bytes), made by anyone before the
    // program starts.
    struct Case {
        std::string link;  // below C:\ProgramData\zemblor, "" for the folder itself
        bool file;
        std::string message;
    };
    const std::string folder = "C:\\ProgramData\\zemblor";
    const Case cases[] = {
        {"", false,
         "the folder for lua51.dll is reached through a link or junction, " + folder +
             ", which the program does not follow"},
        {"dlls", false,
         "the folder for lua51.dll is reached through a link or junction, " + folder +
             "\\dlls, which the program does not follow"},
        {"dlls/" + key, false,
         "the folder for lua51.dll is reached through a link or junction, " + folder + "\\dlls\\" + key +
             ", which the program does not follow"},
        {"dlls/" + key + "/lua51.dll", true,
         "the file for lua51.dll is a link or junction, " + folder + "\\dlls\\" + key +
             "\\lua51.dll, which the program neither follows nor replaces"},
    };
    for (const auto& c : cases) {
        fs::remove_all(elevated_ours);
        fs::remove_all(path("elsewhere"));
        fs::create_directories(path("elsewhere"));
        const fs::path link = c.link.empty() ? elevated_ours : elevated_ours / c.link;
        fs::create_directories(link.parent_path());
        if (c.file) {
            write_file(path("elsewhere") / "lua51.dll", forwarder.bytes);
            fs::create_symlink(path("elsewhere") / "lua51.dll", link);
        } else {
            fs::create_directory_symlink(path("elsewhere"), link);
        }
        const std::vector<std::string> elsewhere_before = tree(path("elsewhere"));
        RunResult r = run_elevated();
        EXPECT_EQ(r.err, "") << c.link;
        EXPECT_EQ(r.out, text(refused + c.message + "\n")) << c.link;
        EXPECT_EQ(r.status, 0) << c.link;
        // Nothing was written through the link, nor over it.
        EXPECT_TRUE(fs::is_symlink(link)) << c.link;
        EXPECT_EQ(tree(path("elsewhere")), elsewhere_before) << c.link;
    }
    // Without the link, the same program loads selflookup from the folder.
    fs::remove_all(elevated_ours);
    RunResult r = run_elevated();
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, text("true\tselflookup.dll\n"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(tree(elevated_ours), kept("dlls"));
}
