// The file an output is written to before it takes the place of the file
// it replaces, so that no run, finished or stopped, leaves a part of one.
//
// Linux: a file without a name (O_TMPFILE) in the output's folder, given
// its name only once complete; a run stopped at any moment, by SIGKILL
// too, leaves nothing behind. Where the file system refuses such a file,
// the file is named beside the output, and a stop by SIGINT, SIGTERM or
// SIGHUP removes it before the process ends.
//
// Windows: a file named beside the output that Windows deletes when its
// last handle closes, until it is complete; however the process ends
// (Ctrl-C, Ctrl-Break, closing the console, End task), it goes.
#pragma once

#include "platform.hpp"

#include <string>

namespace platform {

// Creates the file that is to become target, opened for binary writing.
// Its name goes to temp_path, left empty while it has none. Null when it
// cannot be created.
File create_temp_beside(const std::string& target, std::string& temp_path);

// Gives a finished output the mode of a linker's output (no-op on Windows).
bool make_executable(std::FILE* f);

// Closes the finished file and puts it in place of target, replacing what
// was there in one step. False when a step failed: a named file is then
// left for remove_temp.
bool put_temp_in_place(File file, const std::string& temp_path, const std::string& target);

// Removes the named file of a run that did not finish; it is closed.
void remove_temp(const std::string& temp_path);

}  // namespace platform
