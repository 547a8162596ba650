#include "module_name.hpp"

// The last "." ends the name, wherever it lies; every slash and backslash
// after the first character becomes ".".
void module_name_from_path(std::string& path)
{
    auto dot = path.rfind('.');
    if (dot != std::string::npos)
        path.resize(dot);
    for (std::size_t i = 1; i < path.size(); i++) {
        if (path[i] == '/' || path[i] == '\\')
            path[i] = '.';
    }
}
