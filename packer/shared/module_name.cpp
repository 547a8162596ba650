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

std::string file_name_of(const std::string& path)
{
    std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
