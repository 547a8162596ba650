// What luajit starts with: the search paths its package library takes
// when the environment names none, and the modules it has built in.
#pragma once

#include <string>
#include <vector>

// The default paths of the packer's engine, built with the layout Debian
// builds luajit with (under /usr, C modules in the multiarch folder); on
// Windows "!" stands for the packer's own folder, as it stands for
// luajit.exe's.
std::string engine_default_path();
std::string engine_default_cpath();

// On Windows, every "!" of a search path text becomes the packer's own
// folder, as the engine does to luajit.exe's paths; elsewhere the text as
// it is.
std::string with_own_folder(std::string text);

// The modules require finds in any program without looking for a file:
// the engine's own libraries (string, bit, jit.util, ffi...), as a state
// with the standard libraries open has them in package.loaded and
// package.preload. Sorted; empty when no such state can be made.
std::vector<std::string> engine_builtin_modules();
