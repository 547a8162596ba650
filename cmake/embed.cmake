# Writes the bytes of INPUT as a C++ array named NAME into OUTPUT.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n    " bytes "${bytes}")
file(WRITE "${OUTPUT}"
"// Made by the build from ${INPUT_NAME}; do not edit.
#include <cstddef>
extern const unsigned char ${NAME}[] = {
    ${bytes}
};
extern const std::size_t ${NAME}_size = ${size};
")
