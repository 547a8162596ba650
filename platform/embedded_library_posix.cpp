// C modules carried in a Linux program, loaded from memory: the library's
// bytes go into an anonymous memory file (memfd_create), which is sealed
// against any change before the dynamic loader opens it by its
// /proc/self/fd path. No file is written anywhere, and the bytes loaded are
// the bytes inflated from the program: once sealed, no one (not even a
// process of the same user writing through /proc) can change them. The
// memory file stays open for the life of the process: its number names the
// library to the dynamic loader, which would take a later library opened
// under a reused number for this one.
// Part of the runtime stubs, which carry no C++ library.
#include "../executables/elf_library.hpp"
#include "platform.hpp"

#include <lua.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace platform {

namespace {

struct Dependencies {
    lua_State* L;
    DependencyLoader load;
    void* context;
    bool failed;
};

bool load_needed(void* context, std::uint64_t tag, std::string_view name)
{
    auto* d = static_cast<Dependencies*>(context);
    if (tag != elf::tag_needed)
        return true;
    void* library = nullptr;
    d->failed = d->load(d->context, name, &library) == dependency_failed;
    return !d->failed;
}

bool write_all(int fd, std::span<const std::uint8_t> bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The dynamic loader's message, with the memory file's path replaced by
// the library's name.
void push_loader_error(lua_State* L, const char* path, const char* name)
{
    const char* error = dlerror();
    if (error == nullptr)
        error = "unknown error";
    std::size_t length = std::strlen(path);
    if (std::strncmp(error, path, length) == 0)
        lua_pushfstring(L, "%s%s", name, error + length);
    else
        lua_pushstring(L, error);
}

}  // namespace

void* load_carried_library(lua_State* L, std::span<const std::uint8_t> bytes, const CarriedLibrary& carried)
{
    const char* name = carried.name;
    elf::Header header;
    if (!elf::read_header(bytes, header)) {
        lua_pushfstring(L, "%s is no 64-bit ELF library: this system cannot load it", name);
        return nullptr;
    }
    Dependencies needed{L, carried.dependency, carried.context, false};
    if (elf::visit_dynamic_names(bytes, header, load_needed, &needed) != elf::ReadStatus::ok) {
        lua_pushfstring(L, "%s: its dynamic section is damaged", name);
        return nullptr;
    }
    if (needed.failed)
        return nullptr;

    int fd = memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) {
        lua_pushfstring(L, "cannot make a memory file for it: %s", std::strerror(errno));
        return nullptr;
    }
    const int seals = F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;
    if (!write_all(fd, bytes) || fcntl(fd, F_ADD_SEALS, seals) != 0) {
        lua_pushfstring(L, "cannot fill its memory file: %s", std::strerror(errno));
        close(fd);
        return nullptr;
    }
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        push_loader_error(L, path, name);
        close(fd);
        return nullptr;
    }
    return library;
}

void* library_function(void* library, const char* name)
{
    return dlsym(library, name);
}

}  // namespace platform
