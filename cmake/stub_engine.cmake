# The engine and zlib as the runtime stubs link them: the INTERFACE target
# stub_engine.
#
# The engine is a shared library, as for every program of the system: C
# modules that require loads bind to the same engine, and the packer and the
# stubs share one build of it. zlib goes into the stubs statically (Linux,
# outside sanitizer builds): what a stub links dynamically is most of its
# start-up, and libz.so alone cost about 25,000 instructions of symbol
# binding in a packed "hello" (callgrind, bench/run.sh).
#
# ZEMBLOR_STATIC_ENGINE=ON links the engine statically as well, for stubs
# that need no libluajit on the machine that runs them: a packed "hello" then
# runs 364,000 instructions instead of 445,000. The engine's API stays in the
# stub's dynamic symbol table, as the luajit program exports it, so that C
# modules bind their lua_* calls to the engine inside the stub; only those
# symbols, since exporting everything would also export the static C++
# runtime.
option(ZEMBLOR_STATIC_ENGINE "Link LuaJIT statically into the Linux runtime stubs" OFF)

add_library(stub_engine INTERFACE)
if(WIN32 OR ZEMBLOR_SANITIZE)
  target_link_libraries(stub_engine INTERFACE engine zlib)
  return()
endif()

find_library(ZEMBLOR_ZLIB_ARCHIVE NAMES libz.a)
if(NOT ZEMBLOR_ZLIB_ARCHIVE)
  message(STATUS "No libz.a: the runtime stubs link the shared zlib")
  target_link_libraries(stub_engine INTERFACE engine zlib)
  return()
endif()
target_include_directories(stub_engine INTERFACE ${ZLIB_INCLUDE_DIRS})

if(ZEMBLOR_STATIC_ENGINE)
  find_library(ZEMBLOR_LUAJIT_ARCHIVE NAMES libluajit-5.1.a HINTS ${LUAJIT_LIBRARY_DIRS} REQUIRED)
  set(stub_exports ${CMAKE_CURRENT_BINARY_DIR}/stub_exports.list)
  file(WRITE ${stub_exports} "{\n  lua_*;\n  luaL_*;\n  luaopen_*;\n  luaJIT_*;\n};\n")
  target_include_directories(stub_engine INTERFACE ${LUAJIT_INCLUDE_DIRS})
  target_link_libraries(stub_engine INTERFACE ${ZEMBLOR_LUAJIT_ARCHIVE} ${ZEMBLOR_ZLIB_ARCHIVE} m dl)
  target_link_options(stub_engine INTERFACE "LINKER:--dynamic-list=${stub_exports}")
else()
  target_link_libraries(stub_engine INTERFACE engine ${ZEMBLOR_ZLIB_ARCHIVE})
endif()
