// A Linux program's failure report goes to its standard error stream only.
#include "platform.hpp"

namespace platform {

bool show_failure_dialog(const char*)
{
    return false;
}

}  // namespace platform
