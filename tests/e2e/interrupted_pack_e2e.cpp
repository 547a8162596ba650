// A pack stopped by a signal at any moment leaves the folder as it found
// it: the old output whole, and no other file.
//
// The packer is held at a known point of its run by an input it waits
// for: the script list on its standard input (before the output is
// opened), or a script that is a named pipe (with the base and the chunks
// before it written). The test holds the pipe's writing end, so the packer
// is stopped there, never earlier or later.
#include "harness.hpp"

#include <csignal>
#include <set>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// The packer started in the background in the test's folder, its standard
// input the reading end of a pipe that the test writes to.
class RunningPacker {
public:
    RunningPacker(const std::vector<std::string>& argv, const fs::path& cwd)
    {
        int in[2];
        if (pipe(in) != 0)
            throw std::runtime_error("pipe failed");
        pid = fork();
        if (pid == 0) {
            if (chdir(cwd.c_str()) != 0)
                _exit(126);
            // A shell without job control starts background commands
            // ignoring SIGINT, and the test may have been started so: the
            // packer starts with the signals' default actions.
            for (int s : {SIGINT, SIGTERM, SIGHUP})
                signal(s, SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            int null = open("/dev/null", O_WRONLY);
            dup2(in[0], 0);
            dup2(null, 1);
            dup2(null, 2);
            close(in[1]);
            std::vector<char*> args;
            for (const auto& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        close(in[0]);
        input = in[1];
    }

    ~RunningPacker()
    {
        if (input >= 0)
            close(input);
        if (pid > 0 && !ended) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    // Writes more than the pipe holds: once every byte is written, the
    // packer has begun reading its standard input.
    bool fill_input(const Bytes& line)
    {
        const int capacity = fcntl(input, F_GETPIPE_SZ);
        Bytes text;
        while (text.size() <= static_cast<std::size_t>(capacity) + line.size())
            text += line;
        std::size_t done = 0;
        while (done < text.size()) {
            ssize_t n = ::write(input, text.data() + done, text.size() - done);
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    // The signal that ended the packer, 0 when it exited (or did not end
    // within the time).
    int stop(int signal)
    {
        kill(pid, signal);
        int status = 0;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (waitpid(pid, &status, WNOHANG) != pid) {
            if (std::chrono::steady_clock::now() > deadline)
                return 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ended = true;
        return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }

private:
    pid_t pid = -1;
    int input = -1;
    bool ended = false;
};

// The writing end of a named pipe, opened once the packer opens the pipe
// to read it; -1 when it does not within the time.
int open_when_read(const fs::path& fifo)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0 || errno != ENXIO || std::chrono::steady_clock::now() > deadline)
            return fd;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

class InterruptedPack : public E2E {
protected:
    void SetUp() override
    {
        E2E::SetUp();
        // A base of a few megabytes and scripts enough to make many
        // chunks, so that the output holds much when the packer is held.
        Bytes base(3 << 20, '\0');
        for (std::size_t i = 0; i < base.size(); i++)
            base[i] = static_cast<char>(i * 2654435761u >> 24);
        write("stub.base", base);
        for (int i = 0; i < script_count; i++) {
            Bytes script = "local t = {}\n";
            for (int k = 0; k < 400; k++)
                script += "t[" + std::to_string(k) + "] = 'script " + std::to_string(i) + " line " +
                          std::to_string(k) + "'\n";
            write("scripts/s" + std::to_string(i) + ".lua", script + "return t\n");
        }
        ASSERT_EQ(mkfifo(path("held.lua").c_str(), 0600), 0);
        write_list(1);
        write("app", old_output);
    }

    // The names in the folder (the scripts are in a folder of their own).
    std::set<std::string> names() const
    {
        std::set<std::string> found;
        for (const auto& e : fs::directory_iterator(dir))
            found.insert(e.path().filename().string());
        return found;
    }

    // The script list with the held script after the first count scripts.
    void write_list(int count)
    {
        Bytes list;
        for (int i = 0; i < script_count; i++) {
            if (i == count)
                list += "held.lua\n";
            list += "scripts/s" + std::to_string(i) + ".lua\n";
        }
        if (count >= script_count)
            list += "held.lua\n";
        write("list.txt", list);
    }

    static constexpr int script_count = 40;
    const Bytes old_output = "the output of an earlier run, kept whole\n";
};

}  // namespace

TEST_F(InterruptedPack, LeavesNothingButTheOldOutput)
{
    SKIP_ON_WINDOWS("POSIX signals and an unnamed file; on Windows the file is marked for deletion until complete");
    enum class Moment { reading_the_list, after_one_chunk, after_every_chunk };
    struct Case {
        int signal;
        Moment moment;
    };
    std::vector<Case> cases;
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGKILL})
        for (Moment moment : {Moment::reading_the_list, Moment::after_one_chunk, Moment::after_every_chunk})
            cases.push_back({signal, moment});
    const std::string zemblor = target().program("zemblor").string();
    const std::set<std::string> before = names();
    for (const auto& c : cases) {
        const char* moment = c.moment == Moment::reading_the_list  ? "reading the list"
                             : c.moment == Moment::after_one_chunk ? "after one chunk"
                                                                    : "after every chunk";
        SCOPED_TRACE(std::string(strsignal(c.signal)) + ", " + moment);
        if (c.moment == Moment::reading_the_list) {
            RunningPacker packer({zemblor, "-b", "stub.base", "-o", "app", "-i"}, dir);
            ASSERT_TRUE(packer.fill_input("# a comment line of the list, one of many\n"));
            EXPECT_EQ(packer.stop(c.signal), c.signal);
        } else {
            write_list(c.moment == Moment::after_one_chunk ? 1 : script_count);
            RunningPacker packer({zemblor, "-b", "stub.base", "-o", "app", "-f", "list.txt"}, dir);
            int fifo = open_when_read(path("held.lua"));
            ASSERT_GE(fifo, 0) << "the packer never opened the held script";
            // Half a script: the packer waits for the rest.
            EXPECT_EQ(::write(fifo, "local held = {\n", 15), 15);
            EXPECT_EQ(names(), before) << "while held, the output has no name";
            EXPECT_EQ(packer.stop(c.signal), c.signal);
            close(fifo);
        }
        EXPECT_EQ(names(), before) << "the folder as it was";
        EXPECT_EQ(read("app"), old_output);
    }
}

// On Windows no packer can be held at an exact moment (Wine reads a named
// pipe as an empty file), so it is killed at moments of a long run instead:
// whenever the kill comes, the folder holds the old output whole, or, when
// the run ended first, the new one, and no other file.
TEST_F(InterruptedPack, KilledDuringALongRunLeavesNothingButAnOutput)
{
    SKIP_ON_LINUX("on Linux the held packer above meets each moment exactly");
    Bytes list;
    for (int round = 0; round < 100; round++)
        for (int i = 0; i < script_count; i++)
            list += "scripts/s" + std::to_string(i) + ".lua\n";
    write("long.txt", list);
    const std::set<std::string> before = names();
    int killed = 0;
    for (int seconds : {1, 2, 3}) {
        SCOPED_TRACE("killed after " + std::to_string(seconds) + " s");
        RunOptions options;
        options.timeout_seconds = seconds;
        RunResult r = zemblor({"-q", "-b", "stub.base", "-o", "app", "-f", "long.txt"}, options);
        if (!r.timed_out) {
            // The run ended before the kill: the new output stands alone.
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(names(), before);
            EXPECT_NE(read("app"), old_output);
            write("app", old_output);
            continue;
        }
        killed++;
        // The system closes the killed process's handles, and with them
        // removes its unfinished output, once it has seen the process end.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (names() != before && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(names(), before) << "the folder as it was";
        EXPECT_EQ(read("app"), old_output);
    }
    EXPECT_GT(killed, 0) << "every run ended before its kill: nothing was interrupted";
}
