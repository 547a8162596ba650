// Where the packer itself is: the folder of its own executable, from which
// it finds the runtime stubs it was installed with.
#pragma once

#include <optional>
#include <string>

namespace platform {

// The folder of the running executable, as the system names it (Linux:
// /proc/self/exe, links resolved; Windows: GetModuleFileNameA, in the
// code page the packer's other file names use), without a separator at
// the end ("" for the root of a Linux system). nullopt when the system
// cannot tell.
std::optional<std::string> own_folder();

// The separator put between the parts of a path built from own_folder().
char path_separator();

// True when path names an existing regular file (not a folder).
bool is_regular_file(const char* path);

}  // namespace platform
