// C modules on Linux bind the engine inside the program through its dynamic
// symbol table: there is nothing to guard.
#include "platform.hpp"

namespace platform {

bool guard_c_modules(lua_State*)
{
    return true;
}

}  // namespace platform
