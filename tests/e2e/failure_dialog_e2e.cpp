// A windowed program that fails with no standard error stream, as when it
// is started from Explorer or a shortcut, shows its report in a message box
// titled with its file name, and ends with its status once the box is
// closed; with a standard error stream it writes the report there and opens
// no window. Real windows on a virtual X display (Xvfb) that the test starts
// for itself, found and closed with xdotool, read through Windows' own
// functions; a screenshot of each box is kept in the build tree's
// test-output folder. Every wait is bounded: a box that never comes, or
// never goes, fails the test.
#include "harness.hpp"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#ifndef ZEMBLOR_TEST_OUTPUT
#define ZEMBLOR_TEST_OUTPUT "test-output"
#endif

namespace {

// 32-bit Wine through qemu takes seconds to start a process, and here two
// (the launcher, then the program).
constexpr int window_wait_seconds = 120;
constexpr int exit_wait_seconds = 60;

std::optional<fs::path> find_program(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t at = 0;
    while (at <= dirs.size()) {
        std::size_t end = dirs.find(':', at);
        end = end == std::string::npos ? dirs.size() : end;
        fs::path candidate = fs::path(dirs.substr(at, end - at)) / name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        at = end + 1;
    }
    return std::nullopt;
}

// A process in a process group of its own, killed with its group unless it
// has ended.
class Process {
public:
    Process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            const fs::path& cwd, const fs::path& output)
    {
        pid_ = fork();
        if (pid_ != 0)
            return;
        setpgid(0, 0);
        int in = open("/dev/null", O_RDONLY);
        int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || chdir(cwd.c_str()) != 0)
            _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        for (const auto& [name, value] : env)
            setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process()
    {
        if (pid_ > 0 && !status_) {
            kill(-pid_, SIGKILL);
            int ignored;
            waitpid(pid_, &ignored, 0);
        }
    }

    // The exit status (low 8 bits; -1 when a signal ended it) once the
    // process has ended, waiting at most seconds; nullopt while it runs.
    std::optional<int> wait(double seconds)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!status_ && pid_ > 0) {
            int wstatus = 0;
            if (waitpid(pid_, &wstatus, WNOHANG) == pid_)
                status_ = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
            else if (std::chrono::steady_clock::now() >= deadline)
                break;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return status_;
    }

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// Xvfb on a display number it picks itself (-displayfd): no clash with
// another display of the machine, nor with another run of the suite.
class VirtualDisplay {
public:
    VirtualDisplay()
    {
        auto xvfb = find_program("Xvfb");
        if (!xvfb)
            return;
        int fds[2];
        if (pipe(fds) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            close(fds[0]);
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            std::string fd = std::to_string(fds[1]);
            execl(xvfb->c_str(), "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24",
                  "-nolisten", "tcp", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        pollfd ready{fds[0], POLLIN, 0};
        char c;
        while (poll(&ready, 1, 30000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (!number.empty())
            name_ = ":" + number;
    }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;
    ~VirtualDisplay()
    {
        if (pid_ > 0) {
            kill(-pid_, SIGTERM);
            int ignored;
            waitpid(pid_, &ignored, 0);
        }
    }

    // ":N", or empty when Xvfb did not start.
    const std::string& name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_;
};

// The Windows architecture of a PE file: "i686" or "x86_64".
std::string pe_architecture(const Bytes& file)
{
    std::uint32_t pe = le32(file, 0x3C);
    int machine = static_cast<unsigned char>(file.at(pe + 4)) |
                  static_cast<unsigned char>(file.at(pe + 5)) << 8;
    return machine == 0x14C ? "i686" : "x86_64";
}

// A regular expression that matches exactly text, for xdotool.
std::string exactly(const std::string& text)
{
    std::string pattern = "^";
    for (char c : text) {
        if (std::string_view(".[]()*+?{}|^$\\").find(c) != std::string_view::npos)
            pattern += '\\';
        pattern += c;
    }
    return pattern + "$";
}

// Reads a top-level window through user32 (LuaJIT's ffi binds it on
// Windows): its class name, then each static control: "icon" when it shows
// one, its text in brackets when it has one. (Which icon cannot be told from
// another process: each process has handles of its own for the system's.)
const Bytes box_reader = R"(local ffi = require('ffi')
ffi.cdef[[
typedef void *HWND;
HWND FindWindowW(const uint16_t *class_name, const uint16_t *title);
HWND FindWindowExW(HWND parent, HWND after, const uint16_t *class_name, const uint16_t *title);
intptr_t SendMessageW(HWND window, unsigned message, uintptr_t wparam, intptr_t lparam);
int GetClassNameW(HWND window, uint16_t *name, int size);
int MultiByteToWideChar(unsigned code_page, unsigned long flags, const char *text, int length,
                        uint16_t *wide, int wide_length);
int WideCharToMultiByte(unsigned code_page, unsigned long flags, const uint16_t *wide,
                        int wide_length, char *text, int length, const char *default_char,
                        int *used_default);
]]
local C = ffi.C
local WM_GETTEXT, WM_GETTEXTLENGTH, STM_GETICON = 0x0D, 0x0E, 0x171
local function wide(s)
  local n = C.MultiByteToWideChar(65001, 0, s, -1, nil, 0)
  local w = ffi.new('uint16_t[?]', n)
  C.MultiByteToWideChar(65001, 0, s, -1, w, n)
  return w
end
local function utf8(w, n)
  local size = C.WideCharToMultiByte(65001, 0, w, n, nil, 0, nil, nil)
  local s = ffi.new('char[?]', size + 1)
  C.WideCharToMultiByte(65001, 0, w, n, s, size, nil, nil)
  return ffi.string(s, size)
end
local box = C.FindWindowW(nil, wide(arg[1]))
if box == nil then error('no window titled ' .. arg[1], 0) end
local class = ffi.new('uint16_t[64]')
print(utf8(class, C.GetClassNameW(box, class, 64)))
local child = nil
repeat
  child = C.FindWindowExW(box, child, wide('Static'), nil)
  if child ~= nil then
    if C.SendMessageW(child, STM_GETICON, 0, 0) ~= 0 then print('icon') end
    local n = tonumber(C.SendMessageW(child, WM_GETTEXTLENGTH, 0, 0))
    if n > 0 then
      local text = ffi.new('uint16_t[?]', n + 1)
      C.SendMessageW(child, WM_GETTEXT, n + 1, ffi.cast('intptr_t', text))
      io.write('[', utf8(text, n), ']\n')
    end
  end
until child == nil
)";

// Starts the program arg[1] names with no standard handles (as Explorer
// starts a windowed program), waits for it and writes its exit status.
const Bytes launcher = R"(local ffi = require('ffi')
ffi.cdef[[
typedef struct {
  uint32_t cb; void *reserved; void *desktop; void *title;
  uint32_t x, y, x_size, y_size, x_count_chars, y_count_chars, fill_attribute, flags;
  uint16_t show_window, reserved2_size; void *reserved2;
  void *std_input, *std_output, *std_error;
} STARTUPINFOW;
typedef struct { void *process, *thread; uint32_t process_id, thread_id; } PROCESS_INFORMATION;
int CreateProcessW(const uint16_t *application, uint16_t *command_line, void *process_attributes,
                   void *thread_attributes, int inherit_handles, uint32_t flags, void *environment,
                   const uint16_t *current_directory, STARTUPINFOW *startup,
                   PROCESS_INFORMATION *information);
uint32_t WaitForSingleObject(void *handle, uint32_t milliseconds);
int GetExitCodeProcess(void *process, uint32_t *code);
uint32_t GetLastError(void);
int MultiByteToWideChar(unsigned code_page, unsigned long flags, const char *text, int length,
                        uint16_t *wide, int wide_length);
]]
local C = ffi.C
local STARTF_USESTDHANDLES, INFINITE = 0x100, 0xFFFFFFFF
local function wide(s)
  local n = C.MultiByteToWideChar(65001, 0, s, -1, nil, 0)
  local w = ffi.new('uint16_t[?]', n)
  C.MultiByteToWideChar(65001, 0, s, -1, w, n)
  return w
end
-- Standard handles given, all null, and none inherited.
local startup = ffi.new('STARTUPINFOW')
startup.cb = ffi.sizeof(startup)
startup.flags = STARTF_USESTDHANDLES
local information = ffi.new('PROCESS_INFORMATION')
if C.CreateProcessW(nil, wide('"' .. arg[1] .. '"'), nil, nil, 0, 0, nil, nil, startup,
                    information) == 0 then
  error('cannot start ' .. arg[1] .. ': error ' .. C.GetLastError(), 0)
end
C.WaitForSingleObject(information.process, INFINITE)
local code = ffi.new('uint32_t[1]')
C.GetExitCodeProcess(information.process, code)
io.write('status ', tonumber(code[0]), '\n')
io.flush()
os.exit(code[0])
)";

class FailureDialog : public E2E {
protected:
    void SetUp() override
    {
        E2E::SetUp();
        if (!windows())
            GTEST_SKIP() << "a Windows matter";
        for (const char* tool : {"Xvfb", "xdotool", "import"})
            ASSERT_TRUE(find_program(tool)) << tool << " is missing (scripts/setup.sh all installs it)";
        display_ = std::make_unique<VirtualDisplay>();
        ASSERT_FALSE(display_->name().empty()) << "Xvfb did not start";
    }
    void TearDown() override
    {
        display_.reset();
        E2E::TearDown();
    }

    // A native tool with the virtual display.
    RunResult tool(const std::vector<std::string>& argv, int timeout_seconds = 30)
    {
        RunOptions options;
        options.cwd = dir;
        options.env["DISPLAY"] = display_->name();
        options.timeout_seconds = timeout_seconds;
        return run(argv, options, true);
    }

    // The windows titled exactly title, on screen.
    std::vector<std::string> windows_titled(const std::string& title)
    {
        RunResult r = tool({"xdotool", "search", "--onlyvisible", "--name", exactly(title)});
        std::vector<std::string> ids;
        std::size_t at = 0;
        while (at < r.out.size()) {
            std::size_t end = r.out.find('\n', at);
            end = end == Bytes::npos ? r.out.size() : end;
            if (end > at)
                ids.push_back(r.out.substr(at, end - at));
            at = end + 1;
        }
        return ids;
    }

    // Starts a program of the test's folder as Explorer does: with no
    // standard handles. Through a packed console program (launch.exe, of
    // launcher) that starts it so, waits for it, and writes its exit status
    // on a line of its own; once that line is written, the launcher's own
    // end does not matter (under qemu, 32-bit Wine kills it as it exits when
    // the desktop process, which the box started, has crashed there).
    std::unique_ptr<Process> start_without_handles(const std::string& program)
    {
        if (!exists("launch.exe")) {
            write("launch.lua", launcher);
            pack("runtime-console", "launch.exe", {"launch.lua"});
        }
        std::vector<std::string> argv = target().launcher;
        argv.push_back(path("launch.exe").string());
        argv.push_back(program);
        return std::make_unique<Process>(argv,
                                         std::map<std::string, std::string>{
                                             {"DISPLAY", display_->name()}, {"WINEDEBUG", "-all"}},
                                         dir, path("launch-output.txt"));
    }

    // Waits for a window titled title while process runs; its id, or empty.
    std::string wait_for_window(const std::string& title, Process& process)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(window_wait_seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            auto ids = windows_titled(title);
            if (!ids.empty())
                return ids.front();
            if (process.wait(0.5))
                return "";
        }
        return "";
    }

    // What Windows says of the top-level window titled title, through a
    // packed console program (readbox.exe, of box_reader) that asks it with
    // its own functions: the window's class, and each of its static
    // controls, in their order: "icon" for an icon, the text in brackets
    // for a text.
    RunResult read_box(const std::string& title)
    {
        if (!exists("readbox.exe")) {
            write("readbox.lua", box_reader);
            pack("runtime-console", "readbox.exe", {"readbox.lua"});
        }
        RunOptions options;
        options.env["DISPLAY"] = display_->name();
        return run_program("readbox.exe", {title}, options);
    }

    std::unique_ptr<VirtualDisplay> display_;
};

const Bytes script_report = "fails:0: boom\nstack traceback:\n\t[C]: in function 'error'\n"
                            "\tfails: in function <fails:0>";
const std::string cyrillic = "\xD0\x96\xD1\x83\xD0\xBA";  // Жук
// Its first 30 lines of 41, and the line that says it was cut.
const Bytes long_report = [] {
    Bytes report = cyrillic;
    for (int i = 0; i < 29; i++)
        report += "\nline";
    return report + "\n[The report is longer: cut short to fit this window.]";
}();
const Bytes startup_report =
    "Unable to run this program; corrupted executable, permission problem or insufficient memory";

}  // namespace

TEST_F(FailureDialog, ShownWhenThereIsNoStandardErrorStream)
{
    write("fails.lua", "error('boom')\n");
    pack("runtime-windowed", "fails.exe", {"fails.lua"});
    copy_stub("runtime-windowed", "bare.exe");
    write("long.lua", "error('" + cyrillic + "\\n' .. string.rep('line\\n', 40), 0)\n");
    pack("runtime-windowed", "long.exe", {"long.lua"});
    fs::create_directories(ZEMBLOR_TEST_OUTPUT);
    const std::string arch = pe_architecture(read_file(target().program("runtime-windowed")));
    struct Case {
        const char* program;
        Bytes report;  // as the box shows it
        int status;
    };
    const Case cases[] = {
        {"fails.exe", script_report, 3},   // the script raised an error
        {"bare.exe", startup_report, 2},   // no payload: the runtime's own failure
        {"long.exe", long_report, 3},      // cut to 30 lines, UTF-8 shown as such
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        auto process = start_without_handles(c.program);
        std::string window = wait_for_window(c.program, *process);
        if (window.empty() && process->wait(0)) {
            // Under qemu-i386, 32-bit Wine's desktop process at times dies
            // as a program makes its first window, and the box cannot be
            // made. Once more, noted; a program that never shows its box
            // fails both times. (Wine's error lines stay off here: under
            // qemu its exception handler writes a thousand of them.)
            Bytes said, emulator;
            split_wine_lines(read("launch-output.txt"), said, emulator);
            if (!said.empty() && said.back() == '\n')
                said.pop_back();
            note_wine_failure(std::string("no window from ") + c.program + " (the launcher said: " +
                              said + "); running it again\n");
            process = start_without_handles(c.program);
            window = wait_for_window(c.program, *process);
        }
        if (window.empty()) {
            auto status = process->wait(0);
            FAIL() << "no window titled " << c.program << " within " << window_wait_seconds
                   << " s; the program " << (status ? "ended with " + std::to_string(*status) : "still ran")
                   << "; the launcher said: " << read("launch-output.txt");
        }
        fs::path shot = fs::path(ZEMBLOR_TEST_OUTPUT) /
                        ("failure-dialog-" + arch + "-" + fs::path(c.program).stem().string() + ".png");
        RunResult r = tool({"import", "-window", "root", shot.string()});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_GT(fs::exists(shot) ? fs::file_size(shot) : 0, 0u) << shot;

        // A dialog (#32770) with an icon (the error icon: the screenshot
        // shows it), showing the report as the program wrote it to its
        // standard error stream.
        r = read_box(c.program);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, text("#32770\nicon\n[" + c.report + "]\n"));
        // The box waits for its user: the program is still running.
        EXPECT_FALSE(process->wait(0));

        r = tool({"xdotool", "key", "--window", window, "Return"});
        EXPECT_EQ(r.status, 0) << r.err;
        ASSERT_TRUE(process->wait(exit_wait_seconds))
            << "the program did not end within " << exit_wait_seconds << " s of the key press";
        // The launcher's own line; under qemu-i386 the emulator's word on a
        // crashed process of Wine's (its explorer) may stand beside it.
        Bytes said, emulator;
        split_wine_lines(read("launch-output.txt"), said, emulator);
        EXPECT_EQ(said, text("status " + std::to_string(c.status) + "\n")) << emulator;
        EXPECT_TRUE(windows_titled(c.program).empty());
    }
}

TEST_F(FailureDialog, NoWindowWithAStandardErrorStream)
{
    write("fails.lua", "error('boom')\n");
    pack("runtime-windowed", "fails.exe", {"fails.lua"});
    RunOptions options;
    options.env["DISPLAY"] = display_->name();
    RunResult r = run_program("fails.exe", {}, options);
    EXPECT_FALSE(r.timed_out) << "the program waited: a window with no one to close it?";
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, text(script_report));
    EXPECT_TRUE(windows_titled("fails.exe").empty());
}
