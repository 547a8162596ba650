// Which DLLs Windows itself provides, for the packer's note on a packed
// DLL's imports (dll_chains.hpp).
#pragma once

#include <string_view>

// Whether Windows provides a DLL of this name (matched without regard to
// ASCII case) in its system folder on every version a program may run on:
// an API set (api-ms-win-..., ext-ms-win-...), which the loader resolves
// itself, or one of a fixed list of the system folder's DLLs that C
// modules import (the Win32 API, the C runtime msvcrt.dll and the
// Universal C Runtime ucrtbase.dll, networking, cryptography, COM,
// graphics). Redistributable runtimes (vcruntime140.dll, msvcp140.dll,
// libgcc_s_*.dll, libstdc++-6.dll, libwinpthread-1.dll) are not in it:
// Windows does not ship them.
bool is_system_dll(std::string_view name);
