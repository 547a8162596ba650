/*
 * Tells whether a DLL name belongs to Windows itself: either the name starts with one of the two
 * API set prefixes, or it equals an entry of a fixed list of system folder DLLs. Every comparison
 * goes through pe::same_dll_name.
 */
#include "system_dlls.hpp"

#include "../../executables/pe_imports.hpp"

namespace {

// The system folder's DLLs, in lower case.
constexpr std::string_view system_folder_dlls[] = {
    "advapi32.dll", "avrt.dll",     "bcrypt.dll",   "cfgmgr32.dll", "comctl32.dll", "comdlg32.dll",
    "crypt32.dll",  "d2d1.dll",     "d3d11.dll",    "d3d9.dll",     "dbghelp.dll",  "dnsapi.dll",
    "dwmapi.dll",   "dwrite.dll",   "dxgi.dll",     "gdi32.dll",    "gdiplus.dll",  "glu32.dll",
    "hid.dll",      "imm32.dll",    "iphlpapi.dll", "kernel32.dll", "kernelbase.dll", "mpr.dll",
    "msimg32.dll",  "msvcrt.dll",   "mswsock.dll",  "ncrypt.dll",   "netapi32.dll", "normaliz.dll",
    "ntdll.dll",    "ole32.dll",    "oleaut32.dll", "opengl32.dll", "powrprof.dll", "psapi.dll",
    "rpcrt4.dll",   "secur32.dll",  "setupapi.dll", "shell32.dll",  "shlwapi.dll",  "sspicli.dll",
    "ucrtbase.dll", "user32.dll",   "userenv.dll",  "usp10.dll",    "uxtheme.dll",  "version.dll",
    "winhttp.dll",  "wininet.dll",  "winmm.dll",    "winspool.drv", "wintrust.dll", "wldap32.dll",
    "ws2_32.dll",   "wsock32.dll",
};

bool starts_with_ignoring_case(std::string_view name, std::string_view prefix)
{
    // The name must be longer than the prefix, so a bare "api-ms-win-" is no API set; only the
    // first prefix.size() bytes of the name are compared.
    return name.size() > prefix.size() &&
           pe::same_dll_name(std::string_view(name.data(), prefix.size()), prefix);
}

}  // namespace

bool is_system_dll(std::string_view name)
{
    if (starts_with_ignoring_case(name, "api-ms-win-") || starts_with_ignoring_case(name, "ext-ms-win-"))
        return true;
    // The list is scanned linearly, and the first equal entry decides.
    for (std::string_view dll : system_folder_dlls) {
        if (pe::same_dll_name(name, dll))
            return true;
    }
    return false;
}
