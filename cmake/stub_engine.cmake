# The engine and the inflate library as the runtime stubs link them: the
# INTERFACE target stub_engine.
#
# Linux: the engine goes into the stubs statically (Debian's
# libluajit-5.1.a), so that a packed program needs nothing on the machine
# that runs it but the C library: no libluajit-5.1-2. What a stub links
# dynamically is also most of its start-up: a packed "hello" ran 445,000
# instructions with the shared engine, 364,000 with the static one
# (callgrind, bench/run.sh). The engine's API stays in the stub's dynamic
# symbol table, as the luajit program exports it, so that C modules loaded
# by require bind their lua_* calls to the engine inside the stub; only
# those symbols, since exporting everything would also export the static
# C++ runtime.
#
# ZEMBLOR_STATIC_ENGINE=OFF links the shared engine instead. Windows stubs
# always load lua51.dll, which C modules for Windows bind to; sanitizer
# builds link the shared engine as well.
option(ZEMBLOR_STATIC_ENGINE "Link LuaJIT statically into the Linux runtime stubs" ON)

add_library(stub_engine INTERFACE)
set(ZEMBLOR_STUBS_CARRY_ENGINE OFF)
if(WIN32 OR ZEMBLOR_SANITIZE)
  target_link_libraries(stub_engine INTERFACE engine libdeflate)
  return()
endif()

if(ZEMBLOR_STATIC_ENGINE)
  find_library(ZEMBLOR_LUAJIT_ARCHIVE NAMES libluajit-5.1.a HINTS ${LUAJIT_LIBRARY_DIRS} REQUIRED)
  set(stub_exports ${CMAKE_CURRENT_BINARY_DIR}/stub_exports.list)
  file(WRITE ${stub_exports} "{\n  lua_*;\n  luaL_*;\n  luaopen_*;\n  luaJIT_*;\n};\n")
  target_include_directories(stub_engine INTERFACE ${LUAJIT_INCLUDE_DIRS})
  target_link_libraries(stub_engine INTERFACE ${ZEMBLOR_LUAJIT_ARCHIVE} libdeflate m dl)
  target_link_options(stub_engine INTERFACE "LINKER:--dynamic-list=${stub_exports}")
  set(ZEMBLOR_STUBS_CARRY_ENGINE ON)
else()
  target_link_libraries(stub_engine INTERFACE engine libdeflate)
endif()
