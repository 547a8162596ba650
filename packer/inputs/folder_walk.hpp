// The walk of a folder and the folders below it, as the packer reads the
// folders given as script paths and as data.
#pragma once

#include "../../platform/platform.hpp"

#include <functional>
#include <string>

// An entry met on a walk that is not a folder: its path below the top
// folder, joined by "/", and its path on the host.
struct WalkedEntry {
    const std::string& below;
    const std::string& path;
    const std::string& name;
    platform::EntryKind kind;
};

// Walks top and the folders below it, depth first in the order the
// platform lists them, and hands every entry that is not a folder to
// visit. A folder that is one of the folders it lies in (a link the
// platform does not show as one) is not entered again. False when a folder
// cannot be read, once that has been reported.
bool walk_folder(const std::string& top, const std::function<void(const WalkedEntry&)>& visit);

// A folder and a path below it, with "/" between them unless the folder
// already ends in a separator of the host.
std::string joined_path(const std::string& folder, const std::string& below);
