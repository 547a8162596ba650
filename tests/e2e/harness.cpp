/*
 * Starts the programs under test as child processes, with standard input, output and error moved
 * to files in a temporary folder, a time limit, and optional file-size and address-space limits.
 * run() picks the route: a host program runs directly, a target program runs through the launcher,
 * with a longer time limit for arm64 under qemu. A Windows program runs under Wine, with Wine's
 * own lines split out of its error stream and one retry when Wine could not start it. Target reads
 * the environment once and is shared by every call. Further helpers read and write files,
 * little-endian words, zlib streams and the payload directory at a packed program's end. The E2E
 * fixture gives each test a fresh /tmp folder in SetUp, which every helper works in, and removes
 * it in TearDown.
 */
#include "harness.hpp"

#include <zlib.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#ifndef ZEMBLOR_DEFAULT_DIST
// With no default given, dist and linux_dist are empty, and Target::program() then yields bare
// names such as "zemblor".
#define ZEMBLOR_DEFAULT_DIST ""
#endif

namespace {

// Only an unset variable takes the fallback; one set to the empty string gives the empty string.
std::string env_or(const char* name, const std::string& fallback)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : fallback;
}

// Splits on whitespace with no quoting, so one launcher word can never contain a space; empty text
// gives no words, and so no launcher.
std::vector<std::string> split_words(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

// Runs only in the forked child and always leaves through exec or _exit, so the parent's exit
// handlers never run twice. Status 126 means the folder or a stream file could not be opened, and
// 127 means exec failed; run_once reports either as the run's status.
[[noreturn]] void exec_child(const std::vector<std::string>& argv, const RunOptions& options,
                             const fs::path& in, const fs::path& out, const fs::path& err)
{
    // Made first: with an address space limit below what this process
    // holds, nothing more can be allocated before the exec.
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Puts the child in a process group of its own, so the kill of -pid at a timeout reaches every
    // process it started as well, Wine's included.
    setpgid(0, 0);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0)
        _exit(126);
    int fd_in = open(in.c_str(), O_RDONLY);
    int fd_out = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int fd_err = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd_in < 0 || fd_out < 0 || fd_err < 0)
        _exit(126);
    dup2(fd_in, 0);
    dup2(fd_out, 1);
    dup2(fd_err, 2);
    // Runs after the fork, so only the child's environment changes; a name given here replaces any
    // inherited value.
    for (const auto& [name, value] : options.env)
        setenv(name.c_str(), value.c_str(), 1);
    if (options.file_size_limit) {
        // With SIGXFSZ ignored, a write past the limit fails with an error the program can report,
        // instead of the signal ending the process.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {*options.file_size_limit, *options.file_size_limit};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Set last, right before exec: setenv above may allocate, and under a low limit it could no
    // longer do so.
    if (options.address_space_limit) {
        struct rlimit limit = {*options.address_space_limit, *options.address_space_limit};
        setrlimit(RLIMIT_AS, &limit);
    }
    // execvp searches PATH only for a name without a slash, so run_program's "./app" always runs
    // the file in the current folder.
    execvp(args[0], args.data());
    _exit(127);
}

}  // namespace

// Built on first use and shared for the rest of the run; later changes to the environment are not
// seen. aarch64 is decided by reading the runtime-console file in dist, and it is always false for
// a Windows target.
const Target& Target::get()
{
    static const Target target = [] {
        Target t;
        t.windows = env_or("ZEMBLOR_TARGET", "linux") == "windows";
        t.dist = env_or("ZEMBLOR_DIST", ZEMBLOR_DEFAULT_DIST);
        t.launcher = split_words(env_or("ZEMBLOR_LAUNCHER", ""));
        t.luajit = env_or("ZEMBLOR_LUAJIT", "luajit");
        t.luajit_path = env_or("ZEMBLOR_LUAJIT_PATH", "");
        t.linux_dist = env_or("ZEMBLOR_LINUX_DIST", ZEMBLOR_DEFAULT_DIST);
        t.windows_i686_dist = env_or("ZEMBLOR_WINDOWS_I686_DIST", "");
        t.windows_x86_64_dist = env_or("ZEMBLOR_WINDOWS_X86_64_DIST", "");
        t.linux_aarch64_dist = env_or("ZEMBLOR_LINUX_AARCH64_DIST", "");
        t.aarch64 = !t.windows && is_elf_aarch64(t.program("runtime-console"));
        t.c_modules = env_or("ZEMBLOR_C_MODULES", "");
        t.c_modules_lua54 = env_or("ZEMBLOR_C_MODULES_LUA54", "");
        t.full_engine = env_or("ZEMBLOR_FULL_ENGINE", "");
        return t;
    }();
    return target;
}

// Reads the first 20 bytes; a missing or shorter file gives false. It needs the ELF magic, class 2
// (64-bit) and data 1 (little-endian), then the e_machine field at bytes 18 and 19 equal to 183,
// read as a little-endian 16-bit value.
bool is_elf_aarch64(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    char head[20] = {};
    if (!in.read(head, sizeof head))
        return false;
    const bool elf64_le = Bytes(head, 6) == Bytes("\x7f" "ELF\x02\x01", 6);
    return elf64_le && static_cast<unsigned char>(head[18]) == 183 && head[19] == 0;
}

namespace {

// Output goes to files, not pipes, so the child never blocks on a full pipe while the parent only
// polls. The parent polls waitpid every 2 ms. At the deadline it kills the whole group and reaps
// the child, and status stays -1, as it does for a child ended by a signal. Whatever the streams
// hold is still read back, and the temporary folder is then removed.
RunResult run_once(const std::vector<std::string>& argv, const RunOptions& options)
{
    char pattern[] = "/tmp/zemblor-run-XXXXXX";
    fs::path io = mkdtemp(pattern);
    // Without input, standard input is /dev/null, so a program that reads it meets end of file at
    // once instead of the test runner's own input.
    fs::path in = options.input ? io / "in" : fs::path("/dev/null");
    if (options.input)
        write_file(in, *options.input);

    RunResult result;
    pid_t pid = fork();
    if (pid == 0)
        exec_child(argv, options, in, io / "out", io / "err");
    int wstatus = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
    for (;;) {
        pid_t done = waitpid(pid, &wstatus, WNOHANG);
        if (done == pid)
            break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(-pid, SIGKILL);
            waitpid(pid, &wstatus, 0);
            result.timed_out = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!result.timed_out && WIFEXITED(wstatus))
        result.status = WEXITSTATUS(wstatus);
    result.out = read_file(io / "out");
    result.err = read_file(io / "err");
    fs::remove_all(io);
    return result;
}

// Wine's error messages only: its debug lines of the class err, and the
// lines its loader writes whatever WINEDEBUG says.
const char* const wine_debug = "-all,err+all";

// err is copied first because split_wine_lines clears its outputs, and r.err is both the input and
// the program part.
RunResult run_under_wine(const std::vector<std::string>& argv, const RunOptions& options)
{
    RunResult r = run_once(argv, options);
    Bytes err = r.err;
    split_wine_lines(err, r.err, r.wine);
    return r;
}

// Joins the words with single spaces and no quoting; the line serves messages only.
std::string command_line(const std::vector<std::string>& argv)
{
    std::string line;
    for (const auto& a : argv)
        line += (line.empty() ? "" : " ") + a;
    return line;
}

}  // namespace

// Every call is written to standard error. The note is also appended to the file
// ZEMBLOR_WINE_NOTES names, prefixed with Suite.Test when a test is running.
void note_wine_failure(const std::string& text)
{
    std::cerr << text;
    if (const char* notes = std::getenv("ZEMBLOR_WINE_NOTES")) {
        std::ofstream file(notes, std::ios::binary | std::ios::app);
        if (const auto* test = testing::UnitTest::GetInstance()->current_test_info())
            file << test->test_suite_name() << "." << test->name() << ": ";
        file << text;
    }
}

RunResult run(const std::vector<std::string>& argv, const RunOptions& options, bool native)
{
    // A host program (native) runs without the launcher; a target program gets the launcher's
    // words in front of its own.
    std::vector<std::string> full = native ? std::vector<std::string>{} : Target::get().launcher;
    full.insert(full.end(), argv.begin(), argv.end());
    if (!native && Target::get().aarch64) {
        // Emulated by qemu, a run takes several times as long: the bound on
        // a run that hangs grows with it.
        RunOptions emulated = options;
        // Default 60 s becomes 300 s; arm64 runs skip the Wine handling below.
        emulated.timeout_seconds *= 5;
        return run_once(full, emulated);
    }
    if (native || !Target::get().windows)
        return run_once(full, options);

    RunOptions wine_options = options;
    // emplace leaves a WINEDEBUG that the caller already set in options.env in place.
    wine_options.env.emplace("WINEDEBUG", wine_debug);
    RunResult r = run_under_wine(full, wine_options);
    if (!r.wine.empty())
        std::cerr << "Wine's messages while running " << command_line(argv) << " (status "
                  << r.status << "):\n" << r.wine;
    // A run that ended with status 0, or whose Wine lines show no start-up failure, stands as it
    // is, even when Wine printed errors.
    if (r.status == 0 || !wine_failed_to_start(r.wine))
        return r;
    // The process never reached the program: nothing of it ran, so running
    // it again is the same test.
    note_wine_failure("Wine could not start " + command_line(argv) + " (status " +
                      std::to_string(r.status) + "); Wine said:\n" + r.wine + "running it again\n");
    RunResult again = run_under_wine(full, wine_options);
    // A second start-up failure throws; otherwise the second run's result is returned and the
    // first one's is dropped.
    if (again.status != 0 && wine_failed_to_start(again.wine)) {
        note_wine_failure("Wine could not start it again (status " + std::to_string(again.status) +
                          "); Wine said:\n" + again.wine);
        throw WineFailure("Wine could not start " + command_line(argv) + " (twice); Wine said:\n" +
                          r.wine + "and then:\n" + again.wine);
    }
    if (!again.wine.empty())
        std::cerr << "Wine's messages while running it again (status " << again.status << "):\n"
                  << again.wine;
    return again;
}

// Skips any groups of four lowercase hex digits plus ':', the thread and process ids. For
// "0024:err:module:import_dll", the skip stops at 5, "err:" matches, and "module" before the next
// colon is a valid channel, so the line is Wine's. The first level that matches decides, and an
// empty channel, as in "err::", is refused.
static bool is_wine_line(std::string_view line)
{
    // "0024:err:module:import_dll ...": a debug class and channel, after the
    // thread id (with +pid, a process id before it), or alone, as in the
    // lines of a process that has no thread yet ("err:virtual:...").
    std::size_t at = 0;
    while (at + 5 <= line.size() && line[at + 4] == ':' &&
           line.substr(at, 4).find_first_not_of("0123456789abcdef") == std::string_view::npos)
        at += 5;
    for (std::string_view level : {"err:", "warn:", "fixme:", "trace:"}) {
        if (line.substr(at, level.size()) != level)
            continue;
        std::size_t channel = at + level.size();
        std::size_t colon = line.find(':', channel);
        return colon != std::string_view::npos && colon > channel &&
               line.substr(channel, colon - channel)
                       .find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") ==
                   std::string_view::npos;
    }
    // Its loader's messages ("wine: could not load kernel32.dll ..."), its
    // client's ("wine client error:..."), and, on the route through
    // qemu-i386, the emulator's word on a process of Wine's that crashed
    // under it ("qemu: uncaught target signal 11 ..."): Wine's explorer,
    // started when a program first uses windows, crashes there and shares
    // the program's standard error stream. A crash of the program itself
    // still shows in its status.
    return line.substr(0, 6) == "wine: " || line.substr(0, 18) == "wine client error:" ||
           line.substr(0, 6) == "qemu: ";
}

// Each line keeps its '\n', and a last line without one is kept whole. Each part keeps the order
// its lines had in err.
void split_wine_lines(const Bytes& err, Bytes& program, Bytes& wine)
{
    program.clear();
    wine.clear();
    std::size_t at = 0;
    while (at < err.size()) {
        std::size_t end = err.find('\n', at);
        end = end == Bytes::npos ? err.size() : end + 1;
        std::string_view line(err.data() + at, end - at);
        (is_wine_line(line) ? wine : program) += line;
        at = end;
    }
}

// A plain substring search: any one of these anywhere in Wine's lines counts as a failure to
// start.
bool wine_failed_to_start(const Bytes& wine)
{
    // Wine's own start-up of a process, before the program's code: its
    // address space, its connection to the server, its system libraries.
    static const char* const failures[] = {
        "failed to map the shared user data",
        "failed to open the USD section",
        "failed to remap the process USD",
        "could not load kernel32.dll",
        "could not find BaseThreadInitThunk",
        "wine: failed to start ",
        "wine: failed to load start.exe",
    };
    for (const char* failure : failures) {
        if (wine.find(failure) != Bytes::npos)
            return true;
    }
    return false;
}

// On Windows a '\r' goes before every '\n': "a\nb\n" becomes "a\r\nb\r\n", and a "\r\n" already
// there becomes "\r\r\n".
Bytes text(const Bytes& written)
{
    if (!Target::get().windows)
        return written;
    Bytes out;
    for (char c : written) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

// A file that cannot be opened reads as empty, because nothing is inserted into the string stream.
Bytes read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Creates missing parent folders and replaces any earlier contents.
void write_file(const fs::path& path, const Bytes& bytes)
{
    if (path.has_parent_path())
        fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Least significant byte first: bytes 01 02 00 00 give 0x0201, which is 513. at() throws
// std::out_of_range when fewer than four bytes follow.
std::uint32_t le32(const Bytes& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; i--)
        value = value << 8 | static_cast<unsigned char>(bytes.at(at + i));
    return value;
}

// Overwrites four bytes that must already exist; at() throws otherwise.
void put_le32(Bytes& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; i++)
        bytes.at(at + i) = static_cast<char>(value >> (8 * i));
}

void append_le32(Bytes& bytes, std::uint32_t value)
{
    bytes.append(4, '\0');
    put_le32(bytes, bytes.size() - 4, value);
}

// Inflates in 64 KiB blocks while zlib reports progress. The result counts only when the stream
// ended and used up all the input, so truncated data, empty input or bytes left after the stream's
// end give nullopt.
std::optional<Bytes> inflate_stream(const Bytes& chunk)
{
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return std::nullopt;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data()));
    z.avail_in = static_cast<uInt>(chunk.size());
    Bytes out;
    char block[65536];
    int status;
    do {
        z.next_out = reinterpret_cast<Bytef*>(block);
        z.avail_out = sizeof block;
        status = inflate(&z, Z_NO_FLUSH);
        out.append(block, sizeof block - z.avail_out);
    } while (status == Z_OK);
    bool complete = status == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    if (!complete)
        return std::nullopt;
    return out;
}

// The last 24 bytes hold five fields: the directory's offset, its size, the entry count, a
// reserved word and an 8-byte magic. Each entry is an offset, then a word packing the chunk size
// in its low 22 bits and the name's length in its top 10 bits, then the name. For example,
// 0x00C00010 gives a size of 16 and a name length of 3. The walk goes by entry_count alone, and
// any read past the end throws std::out_of_range.
ReadPayload read_payload(const Bytes& file)
{
    ReadPayload p{};
    std::size_t t = file.size() - 24;
    p.directory_offset = le32(file, t);
    p.directory_size = le32(file, t + 4);
    p.entry_count = le32(file, t + 8);
    p.reserved = le32(file, t + 12);
    p.magic = file.substr(t + 16, 8);
    std::size_t at = p.directory_offset;
    for (std::uint32_t i = 0; i < p.entry_count; i++) {
        ReadEntry e;
        e.chunk_offset = le32(file, at);
        std::uint32_t packed = le32(file, at + 4);
        e.chunk_size = packed & 0x3FFFFF;
        e.name_length = packed >> 22;
        e.name = file.substr(at + 8, e.name_length);
        at += 8 + e.name_length;
        p.entries.push_back(e);
    }
    return p;
}

// A fresh folder for each test, created before any helper writes into it.
void E2E::SetUp()
{
    char pattern[] = "/tmp/zemblor-e2e-XXXXXX";
    dir = mkdtemp(pattern);
}

// GTEST_SKIP in SetUp skips the test's body, and the check on the modules' folder is made only for
// a Windows target.
void WindowsModulesTest::SetUp()
{
    E2E::SetUp();
    if (!windows())
        GTEST_SKIP() << "a Windows matter";
    ASSERT_FALSE(target().c_modules.empty())
        << "ZEMBLOR_C_MODULES names no folder (scripts/suites/windows.sh builds the modules)";
}

// Owner permissions are added back first because some tests leave folders read-only. The error
// codes keep a failed removal from throwing.
void E2E::TearDown()
{
    // ZEMBLOR_E2E_KEEP set: each test's folder stays, to look at what it made.
    if (std::getenv("ZEMBLOR_E2E_KEEP") != nullptr) {
        std::fprintf(stderr, "kept %s\n", dir.c_str());
        return;
    }
    std::error_code ignored;
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(dir, ignored);
}

void E2E::write(const std::string& name, const Bytes& bytes)
{
    write_file(dir / name, bytes);
}

// Always runs in the test's folder, whatever cwd extra gives, and through the launcher as a target
// program.
RunResult E2E::zemblor(const std::vector<std::string>& args, const RunOptions& extra)
{
    std::vector<std::string> argv = {target().program("zemblor").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions options = extra;
    options.cwd = dir;
    return run(argv, options);
}

void E2E::copy_stub(const std::string& stub, const std::string& name)
{
    fs::copy_file(target().program(stub), dir / name, fs::copy_options::overwrite_existing);
}

// stub.base and any forwarder copied here are removed after the run. A forwarder already in the
// folder is neither copied nor removed, so a test's own copy survives. Success means status 0 and
// nothing on the error stream.
void E2E::pack(const std::string& stub, const std::string& out, const std::vector<std::string>& scripts,
               const std::vector<std::string>& options)
{
    copy_stub(stub, "stub.base");
    // A Windows base has the forwarder of its engine beside it, as
    // installed: the packer takes it in for DLLs that Windows' loader
    // loads. Gone again afterwards, so that no program of the test finds it.
    const std::string forwarder_name = stub.ends_with("-lua5.4") ? "lua54.dll" : "lua51.dll";
    const fs::path forwarder = target().program(stub).parent_path() / forwarder_name;
    const bool beside = windows() && fs::exists(forwarder) && !fs::exists(dir / forwarder_name);
    if (beside)
        fs::copy_file(forwarder, dir / forwarder_name);
    std::vector<std::string> args = {"-q", "-b", "stub.base", "-o", out};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), scripts.begin(), scripts.end());
    RunResult r = zemblor(args);
    fs::remove(dir / "stub.base");
    if (beside)
        fs::remove(dir / forwarder_name);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.err, "");
}

RunResult E2E::run_program(const std::string& name, const std::vector<std::string>& args,
                           const RunOptions& extra)
{
    // The "./" prefix keeps execvp from searching PATH; cwd defaults to the test's folder unless
    // extra gives one.
    std::vector<std::string> argv = {windows() ? name : "./" + name};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions options = extra;
    if (options.cwd.empty())
        options.cwd = dir;
    return run(argv, options);
}

// The alone folder is emptied and made again on each call, so no file from an earlier call stays
// beside the program.
RunResult E2E::run_alone(const Bytes& program)
{
    fs::remove_all(path("alone"));
    fs::create_directories(path("alone"));
    write_file(path("alone") / exe("app"), program);
    fs::permissions(path("alone") / exe("app"), fs::perms::owner_all, fs::perm_options::add);
    RunOptions options;
    options.cwd = path("alone");
    return run_program(exe("app"), {}, options);
}

// For example, "/tmp/x/decoys" becomes "Z:\tmp\x\decoys".
std::string wine_path(const fs::path& folder)
{
    std::string path = "Z:" + fs::absolute(folder).string();
    for (char& c : path) {
        if (c == '/')
            c = '\\';
    }
    return path;
}

RunResult E2E::run_among_decoys(const fs::path& program, const std::vector<std::string>& args, DecoyPlaces places)
{
    // Decoys are copied once per test folder. With DecoyPlaces::path, the current folder is the
    // empty "elsewhere", and WINEPATH is emptied only for current_folder.
    const fs::path decoys = dir / "decoys", elsewhere = dir / "elsewhere";
    if (!fs::exists(decoys))
        fs::copy(target().c_modules / "decoys", decoys);
    fs::create_directories(elsewhere);
    RunOptions options;
    options.cwd = places == DecoyPlaces::path ? elsewhere : decoys;
    // Wine adds WINEPATH to the PATH its programs see.
    options.env["WINEPATH"] = places == DecoyPlaces::current_folder ? "" : wine_path(decoys);
    std::vector<std::string> argv = {fs::absolute(program).string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, options);
}

// LUA_PATH comes from the target first, so a LUA_PATH in env replaces it.
RunResult E2E::luajit(const std::vector<std::string>& args, const std::map<std::string, std::string>& env)
{
    std::vector<std::string> argv = {target().luajit};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions options;
    options.cwd = dir;
    if (!target().luajit_path.empty())
        options.env["LUA_PATH"] = target().luajit_path;
    for (const auto& [name, value] : env)
        options.env[name] = value;
    return run(argv, options);
}

Bytes E2E::engine_dump(const std::string& script, bool strip)
{
    // -s strips debug information and -g keeps it. EXPECT rather than ASSERT lets a failed dump
    // still be read, as empty, and oracle.dump is removed so that later dumps start clean.
    RunResult r = luajit({"-b", "-t", "raw", strip ? "-s" : "-g", script, "oracle.dump"});
    EXPECT_EQ(r.status, 0) << r.err;
    Bytes dump = read("oracle.dump");
    fs::remove(dir / "oracle.dump");
    return dump;
}
