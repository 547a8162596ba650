// Runs the built programs as processes, for one target at a time.
//
// Environment:
//   ZEMBLOR_DIST      folder holding zemblor, runtime-console, runtime-windowed
//   ZEMBLOR_TARGET    "linux" (default) or "windows"
//   ZEMBLOR_LAUNCHER  command that starts a target program ("wine"), or empty
//   ZEMBLOR_LUAJIT    the target's luajit, used as the oracle for the engine's
//                     own messages and dumps
//   ZEMBLOR_LUAJIT_PATH  LUA_PATH for the oracle (where its jit/ modules are)
//   ZEMBLOR_LINUX_DIST   the Linux build's folder (default: this build's);
//                        its zemblor runs natively beside any target
//   ZEMBLOR_WINDOWS_I686_DIST, ZEMBLOR_WINDOWS_X86_64_DIST
//                        the Windows builds' folders, where they are built
//   ZEMBLOR_LINUX_AARCH64_DIST  the arm64 Linux build's folder, where it is
//                        built (its programs run through qemu-aarch64,
//                        registered with binfmt_misc)
//   ZEMBLOR_C_MODULES    the target's C modules, where the system's are
//                        not its own: for Windows the folder of lfs.dll,
//                        callback.dll and the others built against the
//                        engine's own lua51.dll
//                        (scripts/deps/build-windows-c-modules.sh); for arm64
//                        the folder of Debian's lfs.so, term/core.so and
//                        system/core.so (scripts/deps/fetch-arm64-c-modules.sh)
//   ZEMBLOR_C_MODULES_LUA54  Windows: the folder of lfs.dll and
//                        threadvars.dll built for Lua 5.4 against its own
//                        lua54.dll (scripts/deps/build-windows-lua54-modules.sh)
//   ZEMBLOR_FULL_ENGINE  Windows: the engine's own lua51.dll, a full engine
//   ZEMBLOR_E2E_KEEP     set: each test's folder under /tmp stays (its path
//                        is printed), to look at what the test made
//
// Windows: ZEMBLOR_C_MODULES/decoys holds a decoy of each DLL name the
// tests pack (and of lua51.dll, zlib1.dll and OpenSSL's): loaded, it writes
// "decoy <its path>" to both output streams and ends the process with
// status 99 (scripts/deps/build-windows-decoys.sh).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

using Bytes = std::string;

struct RunResult {
    Bytes out;
    Bytes err;        // the program's standard error stream, without Wine's lines
    Bytes wine;       // Windows: the lines Wine itself wrote there (its errors)
    int status = -1;  // exit status, low 8 bits; -1 when killed or timed out
    bool timed_out = false;
};

struct RunOptions {
    fs::path cwd;
    std::optional<Bytes> input;                 // standard input; /dev/null when absent
    std::map<std::string, std::string> env;     // added to the environment
    std::optional<std::uint64_t> file_size_limit;  // RLIMIT_FSIZE, SIGXFSZ ignored
    std::optional<std::uint64_t> address_space_limit;  // RLIMIT_AS, in bytes
    int timeout_seconds = 60;
};

struct Target {
    bool windows = false;
    fs::path dist;
    std::vector<std::string> launcher;
    std::string luajit;
    std::string luajit_path;
    fs::path linux_dist;
    fs::path windows_i686_dist;    // empty when not given
    fs::path windows_x86_64_dist;  // empty when not given
    fs::path linux_aarch64_dist;   // empty when not given
    bool aarch64 = false;          // the programs under test are for Linux on arm64
    fs::path c_modules;
    fs::path c_modules_lua54;  // Windows, empty when not given
    fs::path full_engine;

    static const Target& get();
    std::string exe(const std::string& name) const { return windows ? name + ".exe" : name; }
    fs::path program(const std::string& name) const { return dist / exe(name); }
    // The multiarch name of the Linux programs under test: where Debian's C
    // modules for them are (/usr/lib/MULTIARCH/lua/5.1, .../5.4).
    std::string multiarch() const { return aarch64 ? "aarch64-linux-gnu" : "x86_64-linux-gnu"; }
};

// Runs a target program (through the launcher) or, with native set, a host program.
// A Windows program runs with Wine's error messages on (WINEDEBUG, unless
// options.env sets it); they are taken out of its standard error stream into
// RunResult::wine. When Wine says it could not start the process (the
// program never ran), the run is made once more, with a note on the test's
// standard error stream; when Wine fails again, run() throws WineFailure.
RunResult run(const std::vector<std::string>& argv, const RunOptions& options = {},
              bool native = false);

struct WineFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Splits a Windows program's standard error stream into the program's bytes
// and Wine's own lines.
void split_wine_lines(const Bytes& err, Bytes& program, Bytes& wine);

// Notes a failure of Wine's that a test met and made its run again for: on
// the test's standard error stream, and in the file ZEMBLOR_WINE_NOTES
// names, which the Windows suite shows at its end whether the tests passed
// or not.
void note_wine_failure(const std::string& text);

// Whether Wine's lines say that it could not start the process: failures
// of its start-up, before the program's own code runs.
bool wine_failed_to_start(const Bytes& wine);

// What a program's text-mode stream holds after it wrote text.
Bytes text(const Bytes& written);

// Whether a file is an ELF program for arm64 (aarch64).
bool is_elf_aarch64(const fs::path& path);

Bytes read_file(const fs::path& path);
void write_file(const fs::path& path, const Bytes& bytes);
std::uint32_t le32(const Bytes& bytes, std::size_t at);
void put_le32(Bytes& bytes, std::size_t at, std::uint32_t value);
void append_le32(Bytes& bytes, std::uint32_t value);

// Inflates one zlib stream; nullopt when it is not a complete one.
std::optional<Bytes> inflate_stream(const Bytes& chunk);

// One entry of a module directory as a test reads it back.
struct ReadEntry {
    std::uint32_t chunk_offset;
    std::uint32_t chunk_size;
    std::uint32_t name_length;
    std::string name;
};
struct ReadPayload {
    std::uint32_t directory_offset, directory_size, entry_count, reserved;
    Bytes magic;
    std::vector<ReadEntry> entries;
};
ReadPayload read_payload(const Bytes& file);

// Where run_among_decoys puts the decoy DLLs: where Windows looks for a
// DLL loaded by name after the program's own folder and the system's.
enum class DecoyPlaces {
    current_folder_and_path,
    current_folder,
    path,
};

// The Windows path of a folder as Wine shows it (drive Z: is the root).
std::string wine_path(const fs::path& folder);

// Each test runs in a fresh folder of its own.
class E2E : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    const Target& target() const { return Target::get(); }
    bool windows() const { return target().windows; }
    fs::path dir;

    fs::path path(const std::string& name) const { return dir / name; }
    std::string exe(const std::string& name) const { return target().exe(name); }
    void write(const std::string& name, const Bytes& bytes);
    Bytes read(const std::string& name) const { return read_file(dir / name); }
    bool exists(const std::string& name) const { return fs::exists(dir / name); }

    // zemblor with these arguments, in the test's folder.
    RunResult zemblor(const std::vector<std::string>& args, const RunOptions& extra = {});
    // Copies a runtime stub into the folder under the given name.
    void copy_stub(const std::string& stub, const std::string& name);
    // Packs scripts (already written) behind a stub into out; asserts success.
    void pack(const std::string& stub, const std::string& out, const std::vector<std::string>& scripts,
              const std::vector<std::string>& options = {});
    // Runs a program of the folder with arguments.
    RunResult run_program(const std::string& name, const std::vector<std::string>& args = {},
                          const RunOptions& extra = {});
    // A program's bytes run as app (app.exe) from a folder of its own,
    // where no file on disk can stand in for a module.
    RunResult run_alone(const Bytes& program);
    // Windows: runs a program from a current folder other than its own,
    // with the decoys (a copy of ZEMBLOR_C_MODULES/decoys in the test's
    // folder) as the current folder and on PATH (WINEPATH under Wine), or
    // in one of those places: a program that loads a DLL by name instead of
    // the one it carries says "decoy" and ends with status 99.
    RunResult run_among_decoys(const fs::path& program, const std::vector<std::string>& args = {},
                               DecoyPlaces places = DecoyPlaces::current_folder_and_path);
    // The oracle: the target's luajit in the test's folder, with env added
    // to its environment.
    RunResult luajit(const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env = {});
    // The engine's dump of a script, as luajit -b writes it.
    Bytes engine_dump(const std::string& script, bool strip);
};

// Tests of the tests' own Windows C modules (tests/c_modules): skipped on
// other targets; the modules (ZEMBLOR_C_MODULES) must have been built.
class WindowsModulesTest : public E2E {
protected:
    void SetUp() override;
};

// Cases that cannot hold on one platform say why they are skipped there.
#define SKIP_ON_WINDOWS(reason) \
    if (windows()) {               \
        GTEST_SKIP() << reason;    \
    }
#define SKIP_ON_LINUX(reason)      \
    if (!windows()) {              \
        GTEST_SKIP() << reason;    \
    }
