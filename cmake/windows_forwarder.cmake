# The forwarder lua51.dll of the Windows distribution (platform/lua51_forwarder.c):
# the target lua51, made from the names the engine's own lua51.dll exports
# (lua51.exports, scripts/deps/build-windows-engine.sh), so that it passes on
# exactly the API the stubs export.
#
# Generated here, in forwarder_table.c: one thunk per name, an indirect jump
# through its slot (x86-64 `jmp *slot(%rip)`, i686 `jmp *slot`), the slots,
# and the table of names that the entry point looks up in the program. The
# API is cdecl, so a plain jump leaves the arguments and the return address
# as the caller made them. lua51.def exports the thunks under those names.
file(STRINGS ${ZEMBLOR_WINDOWS_ENGINE}/lua51.exports forwarder_api_names)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ZEMBLOR_WINDOWS_ENGINE}/lua51.exports)
list(LENGTH forwarder_api_names forwarder_count)
if(forwarder_count EQUAL 0)
  message(FATAL_ERROR "${ZEMBLOR_WINDOWS_ENGINE}/lua51.exports names no function")
endif()

if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86")
  set(symbol_prefix _)  # i686 C symbols carry a leading underscore
  set(slot_size 4)
  set(slot_suffix "")
else()
  set(symbol_prefix "")
  set(slot_size 8)
  set(slot_suffix "(%rip)")
endif()

set(forwarder_thunks "")
set(forwarder_names "")
set(forwarder_def "LIBRARY lua51.dll\nEXPORTS\n")
set(index 0)
foreach(name IN LISTS forwarder_api_names)
  if(NOT name MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
    message(FATAL_ERROR "lua51.exports: not a function name: '${name}'")
  endif()
  math(EXPR offset "${index} * ${slot_size}")
  set(symbol ${symbol_prefix}${name})
  string(APPEND forwarder_thunks
         "    \".globl ${symbol}\\n${symbol}: jmp *${symbol_prefix}forwarder_slots+${offset}${slot_suffix}\\n\"\n")
  string(APPEND forwarder_names "    \"${name}\",\n")
  string(APPEND forwarder_def "  ${name}\n")
  math(EXPR index "${index} + 1")
endforeach()

set(forwarder_dir ${CMAKE_CURRENT_BINARY_DIR}/forwarder)
file(WRITE ${forwarder_dir}/forwarder_table.c
"/* Made by the build from lua51.exports; do not edit. */
const char *const forwarder_names[] = {
${forwarder_names}};
void *forwarder_slots[${forwarder_count}];
const unsigned forwarder_count = ${forwarder_count};

__asm__(
    \".text\\n\"
${forwarder_thunks});
")
file(WRITE ${forwarder_dir}/lua51.def "${forwarder_def}")

add_library(lua51 SHARED platform/lua51_forwarder.c ${forwarder_dir}/forwarder_table.c
            ${forwarder_dir}/lua51.def)
set_target_properties(lua51 PROPERTIES PREFIX "" OUTPUT_NAME lua51)
# No C runtime: nothing of it may run under the loader lock, and none is
# needed. Without -fno-tree-loop-distribute-patterns gcc may turn a loop
# into a call of memset or strlen, which nothing here provides.
target_compile_options(lua51 PRIVATE -Os -ffreestanding -fno-tree-loop-distribute-patterns
                       -fno-asynchronous-unwind-tables -fno-stack-protector)
target_link_options(lua51 PRIVATE -nostdlib -s)
target_link_libraries(lua51 PRIVATE kernel32)
