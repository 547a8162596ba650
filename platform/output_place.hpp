// Where an output path leads, decided before anything is written. A link
// is followed to its final target: the output goes there, never over the
// link itself.
#pragma once

#include <string>

namespace platform {

enum class OutputKind {
    replace,         // nothing there yet, or a regular file: a finished file takes its place
    stream,          // a device, a pipe, a socket, a descriptor's link: written in place
    link_to_folder,  // refused
    dangling_link,   // a link to nothing: refused
    link_loop,       // links that never end: refused
};

struct OutputPlace {
    OutputKind kind = OutputKind::replace;
    std::string path;  // replace: the file to replace, in its own folder; stream: what to open
};

OutputPlace output_place(const std::string& path);

}  // namespace platform
