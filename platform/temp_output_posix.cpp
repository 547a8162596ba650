#include "temp_output.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// The signals that stop the packer and that it can catch.
constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t stop_signal_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (int s : stop_signals)
        sigaddset(&set, s);
    return set;
}

// Holds the stop signals back while it lives; one that arrives meanwhile
// takes effect when it ends.
class StopSignalsHeld {
public:
    StopSignalsHeld()
    {
        sigset_t stops = stop_signal_set();
        sigprocmask(SIG_BLOCK, &stops, &before);
    }
    ~StopSignalsHeld() { sigprocmask(SIG_SETMASK, &before, nullptr); }
    StopSignalsHeld(const StopSignalsHeld&) = delete;
    StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

private:
    sigset_t before;
};

// ---- a named file, removed by a stop signal ----

// A copy of the named file's path, for the signal handler; set and cleared
// with the stop signals held. One output is written at a time.
std::atomic<char*> named_temp{nullptr};

// Removes the named file, then stops the process as the signal would have.
void remove_named_temp_and_stop(int signal)
{
    char* name = named_temp.load();
    if (name != nullptr)
        unlink(name);
    // SA_RESETHAND made the action the default one: the signal, held until
    // the handler returns, then ends the process.
    raise(signal);
}

void catch_stop_signals()
{
    static bool caught = false;
    if (caught)
        return;
    caught = true;
    for (int s : stop_signals) {
        struct sigaction old;
        if (sigaction(s, nullptr, &old) != 0 || old.sa_handler == SIG_IGN)
            continue;  // a signal the packer was started ignoring stays ignored
        struct sigaction action = {};
        action.sa_handler = remove_named_temp_and_stop;
        action.sa_mask = stop_signal_set();
        action.sa_flags = SA_RESETHAND;
        sigaction(s, &action, nullptr);
    }
}

void forget_named_temp()
{
    std::free(named_temp.exchange(nullptr));
}

File create_named_temp(const std::string& target, std::string& temp_path)
{
    catch_stop_signals();
    std::string pattern = target + ".XXXXXX";
    StopSignalsHeld held;
    int fd = mkstemp(pattern.data());
    if (fd < 0)
        return nullptr;
    File f(fdopen(fd, "wb"));
    char* copy = strdup(pattern.c_str());
    if (!f || copy == nullptr) {
        if (!f)
            close(fd);
        unlink(pattern.c_str());
        std::free(copy);
        return nullptr;
    }
    named_temp.store(copy);
    temp_path = std::move(pattern);
    return f;
}

bool rename_named_temp(const std::string& temp_path, const std::string& target)
{
    StopSignalsHeld held;
    if (std::rename(temp_path.c_str(), target.c_str()) != 0)
        return false;
    forget_named_temp();
    return true;
}

// ---- a file without a name ----

std::string folder_of(const std::string& target)
{
    std::size_t slash = target.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : target.substr(0, slash);
}

// The path through which the file open as fd is given a name.
std::string descriptor_path(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

// Null where the file system or the kernel refuses O_TMPFILE, or /proc is
// not there to name the file by at the end.
File create_unnamed_temp(const std::string& target)
{
    int fd = open(folder_of(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    struct stat st;
    File f(lstat(descriptor_path(fd).c_str(), &st) == 0 ? fdopen(fd, "wb") : nullptr);
    if (!f)
        close(fd);
    return f;
}

// target, a dot and six random letters and digits; where the system gives
// no random bytes, attempt makes the names differ.
std::string random_name_beside(const std::string& target, unsigned attempt)
{
    static const char symbols[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[6] = {};
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
        std::memcpy(bytes, &attempt, sizeof attempt);
    std::string name = target + ".";
    for (unsigned char b : bytes)
        name += symbols[b % (sizeof symbols - 1)];
    return name;
}

bool link_at(const std::string& from, const std::string& to)
{
    return linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// Names the complete file open as fd target. Where target names nothing the
// file takes the name in one step. Otherwise it is linked under a fresh name
// and renamed over target: a SIGKILL between those two calls leaves the
// complete file under the fresh name; the stop signals that can be caught
// are held until both are done.
bool link_in_place(int fd, const std::string& target)
{
    const std::string from = descriptor_path(fd);
    StopSignalsHeld held;
    if (link_at(from, target))
        return true;
    if (errno != EEXIST)
        return false;
    for (unsigned attempt = 0; attempt < 100; attempt++) {
        std::string name = random_name_beside(target, attempt);
        if (!link_at(from, name)) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        if (std::rename(name.c_str(), target.c_str()) == 0)
            return true;
        unlink(name.c_str());
        return false;
    }
    return false;
}

}  // namespace

File create_temp_beside(const std::string& target, std::string& temp_path)
{
    temp_path.clear();
    File f = create_unnamed_temp(target);
    return f ? std::move(f) : create_named_temp(target, temp_path);
}

bool make_executable(std::FILE* f)
{
    mode_t mask = umask(0);
    umask(mask);
    return fchmod(fileno(f), 0777 & ~mask) == 0;
}

bool put_temp_in_place(File file, const std::string& temp_path, const std::string& target)
{
    if (!temp_path.empty()) {
        bool closed = std::fclose(file.release()) == 0;
        return closed && rename_named_temp(temp_path, target);
    }
    // A second descriptor keeps the unnamed file while closing the stream
    // reports how the writing ended.
    int fd = dup(fileno(file.get()));
    bool closed = std::fclose(file.release()) == 0;
    bool ok = closed && fd >= 0 && link_in_place(fd, target);
    if (fd >= 0)
        close(fd);
    return ok;
}

void remove_temp(const std::string& temp_path)
{
    StopSignalsHeld held;
    unlink(temp_path.c_str());
    forget_named_temp();
}

}  // namespace platform
