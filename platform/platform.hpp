// What differs between Linux and Windows, behind one small interface.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct lua_State;

namespace platform {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// ---- the running executable (runtime) ----

// Notes the path of the running executable, of any length. False when the
// platform cannot tell it.
bool find_own_executable();

// Opens the executable noted by find_own_executable() for reading raw bytes.
File open_own_executable();

// The path of the executable noted by find_own_executable() and the
// current folder, as the C library's file calls take paths (the ANSI code
// page on Windows), in buffers from malloc the caller frees. Null when
// they cannot be told.
char* own_executable_text();
char* current_folder_text();

// ---- data files read as files of the system (runtime: zemblor.data) ----

// Whether a name asked for matches a data file's name other than byte for
// byte: regardless of case on Windows, as its file systems match names.
bool data_names_ignore_case();
// Whether stored, a data file's name, is the name asked (both UTF-8).
bool same_data_name(std::string_view stored, std::string_view asked);
// Whether a data file opened in mode (as io.open's) reads as the C
// library reads a file in text mode: on Windows, without "b", "\r\n"
// reading as "\n" and a Ctrl-Z ending the file.
bool data_text_mode(const char* mode);
// Whether closing a file open for reading fails, as the C library's does,
// once a write to it failed and no read came between (Windows' C library
// keeps the error and reports it again at the close).
bool data_close_reports_failed_write();

// ---- files a program writes out (runtime: zemblor.data's extract) ----

// Makes a new folder that only this user may enter, below the system's
// folder for temporary files, and writes its path into out (capacity
// bytes, NUL-terminated). False when it cannot.
bool make_private_folder(char* out, std::size_t capacity);

// Creates a new file at path, open for writing, readable and writable by
// this user only (executable too when asked, where files carry that bit).
// Null when anything exists under that name already (a link included,
// which is never followed), or the file cannot be made.
std::FILE* create_new_file(const char* path, bool executable);

// ---- files given by path (packer) ----

// Identity of an existing file (device and inode, or volume and file index).
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t index = 0;
    bool operator==(const FileId&) const = default;
};
std::optional<FileId> file_id(const char* path);
std::optional<FileId> file_id(std::FILE* f);

// ---- folders (packer) ----

// What a folder holds under one name. A link to a folder (a junction or
// any other reparse point on Windows) is other: it is not entered; a link
// to a file is a file.
enum class EntryKind { file, folder, other };
struct FolderEntry {
    std::string name;
    EntryKind kind;
};

// True when path names a folder, or a link to one.
bool is_folder(const char* path);

// True when path is a link that leads, through links, back to itself.
bool is_link_loop(const char* path);

// The entries of a folder, without "." and "..", in no particular order.
// False when the folder cannot be read.
bool list_folder(const std::string& path, std::vector<FolderEntry>& entries);

// ---- the engine ----

// A new Lua state with the standard libraries opened in a protected call,
// its collector stopped until the caller restarts it (LUA_GCRESTART). Null
// when the state cannot be made or the libraries fail to open.
lua_State* open_engine();

// ---- the runtime stubs' surroundings ----

// Makes require and package.loadlib refuse, with a Lua error naming the
// engine's file, a C module that binds a Lua engine other than the one in
// this program (Windows: a full lua51.dll), before its luaopen_ function
// runs. False when the state ran out of memory. Nothing to do on Linux.
bool guard_c_modules(lua_State* L);

// ---- C modules carried in the program (runtime) ----

// What the dependency function tells of a library the one being loaded
// needs; when it is loaded, library is its handle.
enum { dependency_not_embedded = 0, dependency_loaded = 1, dependency_failed = 2 };
using DependencyLoader = int (*)(void* context, std::string_view name, void** library);
// Whether the program carries a library of that name.
using CarriedTest = bool (*)(void* context, std::string_view name);

// A library the program carries, as the program loads it.
struct CarriedLibrary {
    const char* name;             // names it in messages: its module's name, or its file's
    bool needed_by_carried;       // another library the program carries imports it
    DependencyLoader dependency;  // loads a library it needs when the program carries it
    CarriedTest carries;
    void* context;
};

// Loads a shared library the program carries, from its bytes, and keeps it
// loaded until the process ends. Linux: from a sealed memory file, never
// from a file on disk. Windows: mapped by the program itself where that
// behaves exactly as Windows' own loader would, else loaded by Windows'
// loader from the program's private folder of DLLs (library_folder.hpp).
// Each library it needs (an ELF DT_NEEDED, a DLL an import names) goes to
// the dependency function first, which loads it when the program carries
// it; the others come from the system. Null once the reason has been
// pushed on L (a dependency that failed leaves its own).
void* load_carried_library(lua_State* L, std::span<const std::uint8_t> bytes, const CarriedLibrary& library);

// The address of the function a library loaded so exports, or null.
void* library_function(void* library, const char* name);

// When the standard output is a console, has it show UTF-8 until the
// program ends (Windows). Nothing to do on Linux.
void use_utf8_console();

// Shows the failure report of a windowed program in a message box, titled
// with the program's file name, when the program has no standard error
// stream (started from Explorer or a shortcut) and runs on a desktop that a
// user sees; returns once the box is closed. False when it showed nothing:
// the report then goes to the standard error stream. Always false on Linux.
// Linked into the windowed stub only.
bool show_failure_dialog(const char* report);

}  // namespace platform
