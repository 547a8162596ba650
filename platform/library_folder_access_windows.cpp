// Who may change the folder of DLLs of an elevated program. advapi32.dll,
// where the functions for tokens and access lists live, is loaded from the
// system folder only when a DLL goes to the folder: a program that loads
// none does not pay for it.
// Part of the runtime stubs, which carry no C++ library.
#include "library_folder_access.hpp"

#include <windows.h>
// (after windows.h, which it needs)
#include <sddl.h>

#ifndef LOAD_LIBRARY_SEARCH_SYSTEM32
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#endif

namespace platform {

namespace {

using OpenProcessTokenFunction = BOOL(WINAPI*)(HANDLE, DWORD, PHANDLE);
using GetTokenInformationFunction = BOOL(WINAPI*)(HANDLE, TOKEN_INFORMATION_CLASS, LPVOID, DWORD, PDWORD);
using ConvertStringSecurityDescriptorFunction = BOOL(WINAPI*)(LPCWSTR, DWORD, PSECURITY_DESCRIPTOR*, PULONG);
using GetSecurityInfoFunction = DWORD(WINAPI*)(HANDLE, int, SECURITY_INFORMATION, PSID*, PSID*, PACL*, PACL*,
                                               PSECURITY_DESCRIPTOR*);
using IsWellKnownSidFunction = BOOL(WINAPI*)(PSID, WELL_KNOWN_SID_TYPE);

constexpr int file_object = 1;  // SE_FILE_OBJECT

// Owner Administrators; an access list that is protected (nothing
// inherited from above) and grants full control to SYSTEM and
// Administrators, for the folder and, inherited, all it holds.
constexpr const wchar_t* protected_folder = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

template <typename Function>
Function function_of(const char* name)
{
    static HMODULE advapi32 = nullptr;
    if (advapi32 == nullptr)
        advapi32 = LoadLibraryExW(L"advapi32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (advapi32 == nullptr)
        return nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(advapi32, name)));
}

bool under_wine()
{
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace

bool runs_elevated()
{
    auto open_token = function_of<OpenProcessTokenFunction>("OpenProcessToken");
    auto information = function_of<GetTokenInformationFunction>("GetTokenInformation");
    HANDLE token = nullptr;
    if (open_token == nullptr || information == nullptr || !open_token(GetCurrentProcess(), TOKEN_QUERY, &token))
        return true;
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    bool known = information(token, TokenElevation, &elevation, sizeof elevation, &size) != 0;
    CloseHandle(token);
    return !known || elevation.TokenIsElevated != 0;
}

bool make_protected_folder(const wchar_t* path)
{
    auto convert = function_of<ConvertStringSecurityDescriptorFunction>(
        "ConvertStringSecurityDescriptorToSecurityDescriptorW");
    SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
    if (convert == nullptr || !convert(protected_folder, SDDL_REVISION_1, &attributes.lpSecurityDescriptor, nullptr))
        return false;
    bool made = CreateDirectoryW(path, &attributes) != 0;
    DWORD error = GetLastError();
    LocalFree(attributes.lpSecurityDescriptor);
    SetLastError(error);
    return made || error == ERROR_ALREADY_EXISTS;
}

bool owned_by_administrators(HANDLE folder)
{
    if (under_wine())
        return true;
    auto security_of = function_of<GetSecurityInfoFunction>("GetSecurityInfo");
    auto is_well_known = function_of<IsWellKnownSidFunction>("IsWellKnownSid");
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (security_of == nullptr || is_well_known == nullptr ||
        security_of(folder, file_object, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                    &descriptor) != ERROR_SUCCESS)
        return false;
    bool ours = is_well_known(owner, WinBuiltinAdministratorsSid) || is_well_known(owner, WinLocalSystemSid);
    LocalFree(descriptor);
    return ours;
}

}  // namespace platform
