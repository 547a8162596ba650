# The forwarders of the Windows distribution (platform/lua51_forwarder.c):
# lua51.dll for the LuaJIT stubs, lua54.dll for the Lua 5.4 ones, each made
# from the names its engine's own DLL exports (lua51.exports,
# scripts/deps/build-windows-engine.sh; lua54.exports,
# scripts/deps/build-windows-lua54.sh), so that it passes on exactly the API
# its stubs export.
#
# Generated here, in forwarder_table.c: one thunk per name, an indirect jump
# through its slot (x86-64 `jmp *slot(%rip)`, i686 `jmp *slot`), the slots,
# and the table of names that the entry point looks up in the program. The
# API is cdecl, so a plain jump leaves the arguments and the return address
# as the caller made them. NAME.def exports the thunks under those names.
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86")
  set(symbol_prefix _)  # i686 C symbols carry a leading underscore
  set(slot_size 4)
  set(slot_suffix "")
else()
  set(symbol_prefix "")
  set(slot_size 8)
  set(slot_suffix "(%rip)")
endif()

# The target NAME, the forwarder NAME.dll of the names in EXPORTS, generated
# in FOLDER.
function(api_forwarder name exports folder)
  file(STRINGS ${exports} forwarder_api_names)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${exports})
  list(LENGTH forwarder_api_names forwarder_count)
  if(forwarder_count EQUAL 0)
    message(FATAL_ERROR "${exports} names no function")
  endif()

  set(forwarder_thunks "")
  set(forwarder_names "")
  set(forwarder_def "LIBRARY ${name}.dll\nEXPORTS\n")
  set(index 0)
  foreach(api_name IN LISTS forwarder_api_names)
    if(NOT api_name MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
      message(FATAL_ERROR "${exports}: not a function name: '${api_name}'")
    endif()
    math(EXPR offset "${index} * ${slot_size}")
    set(symbol ${symbol_prefix}${api_name})
    string(APPEND forwarder_thunks
           "    \".globl ${symbol}\\n${symbol}: jmp *${symbol_prefix}forwarder_slots+${offset}${slot_suffix}\\n\"\n")
    string(APPEND forwarder_names "    \"${api_name}\",\n")
    string(APPEND forwarder_def "  ${api_name}\n")
    math(EXPR index "${index} + 1")
  endforeach()

  get_filename_component(exports_name ${exports} NAME)
  file(WRITE ${folder}/forwarder_table.c
"/* Made by the build from ${exports_name}; do not edit. */
const char *const forwarder_names[] = {
${forwarder_names}};
void *forwarder_slots[${forwarder_count}];
const unsigned forwarder_count = ${forwarder_count};

__asm__(
    \".text\\n\"
${forwarder_thunks});
")
  file(WRITE ${folder}/${name}.def "${forwarder_def}")

  add_library(${name} SHARED platform/lua51_forwarder.c ${folder}/forwarder_table.c ${folder}/${name}.def)
  set_target_properties(${name} PROPERTIES PREFIX "" OUTPUT_NAME ${name})
  # No C runtime: nothing of it may run under the loader lock, and none is
  # needed. Without -fno-tree-loop-distribute-patterns gcc may turn a loop
  # into a call of memset or strlen, which nothing here provides.
  target_compile_options(${name} PRIVATE -Os -ffreestanding -fno-tree-loop-distribute-patterns
                         -fno-asynchronous-unwind-tables -fno-stack-protector)
  target_link_options(${name} PRIVATE -nostdlib -s)
  target_link_libraries(${name} PRIVATE kernel32)
endfunction()

api_forwarder(lua51 ${ZEMBLOR_WINDOWS_ENGINE}/lua51.exports ${CMAKE_CURRENT_BINARY_DIR}/forwarder)
