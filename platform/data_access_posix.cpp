// Data files read as the system's own files are, on Linux: a name matches
// byte for byte, as the file system matches names, and no mode translates
// what is read.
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

bool data_text_mode(const char*)
{
    return false;
}

bool data_close_reports_failed_write()
{
    return false;
}

}  // namespace platform
