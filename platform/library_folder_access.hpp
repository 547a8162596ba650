// Who may change the folder of DLLs of an elevated program
// (platform/library_folder_access_windows.cpp). Windows only.
#pragma once

#include <windows.h>

namespace platform {

// Whether the process runs elevated (its token's elevation), where the
// folder of DLLs must be one that only administrators and the system can
// change. A process whose token cannot be read counts as elevated: the
// stricter rules then apply.
bool runs_elevated();

// Makes the folder at path, when missing, with an access list that lets
// only Administrators and SYSTEM in (full control, inherited by what is
// made in it, nothing inherited from above), owned by Administrators.
// false with the system's error code set when it can be neither made nor
// found.
bool make_protected_folder(const wchar_t* path);

// Whether the open folder is owned by Administrators or SYSTEM. (Wine
// keeps no owners: it reports every file as its user's, so there it
// cannot tell and says yes.)
bool owned_by_administrators(HANDLE folder);

}  // namespace platform
