// The search paths the engine's package library starts from when the
// environment names none: luajit's package.path and package.cpath.
#pragma once

#include <string>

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
