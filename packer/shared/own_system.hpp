// The system this packer was built for: its target's name, and whether a
// program runs on it. Below both the targets and the facts of a base.
#pragma once

#include "../../executables/program_kind.hpp"

// "linux-x86_64", "windows-i686", ...: the target of this packer's own
// system; empty on a system that is no target.
const char* own_target_name();

// Whether a program of this kind runs on the system this packer runs on.
bool is_own_system_base(const executable::ProgramKind& kind);
