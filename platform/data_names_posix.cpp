// How a name a program asks for matches a data file's name, on Linux:
// byte for byte, as the file system matches names.
// Part of the runtime stubs: no C++ library.
#include "platform.hpp"

namespace platform {

bool data_names_ignore_case()
{
    return false;
}

bool same_data_name(std::string_view stored, std::string_view asked)
{
    return stored == asked;
}

}  // namespace platform
