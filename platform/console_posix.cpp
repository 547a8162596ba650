// The console on Linux: a terminal takes the bytes as they are.
#include "platform.hpp"

namespace platform {

void use_utf8_console() {}

}  // namespace platform
