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
# Windows: the engine goes into the stubs statically as well (the static
# library of scripts/deps/build-windows-engine.sh), and the stubs export its whole
# API under the names the engine's own lua51.dll exports, read from that
# DLL's export table by the same script. C modules for Windows import the
# API from lua51.dll by name: beside a packed program that needs them goes
# the forwarder lua51.dll (cmake/windows_forwarder.cmake), which passes
# every call on to the program.
#
# ZEMBLOR_STATIC_ENGINE=OFF links the shared engine instead on Linux;
# sanitizer builds link the shared engine as well.
option(ZEMBLOR_STATIC_ENGINE "Link LuaJIT statically into the Linux runtime stubs" ON)

add_library(stub_engine INTERFACE)
set(ZEMBLOR_STUBS_CARRY_ENGINE OFF)
if(WIN32)
  file(STRINGS ${ZEMBLOR_WINDOWS_ENGINE}/lua51.exports api_names)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ZEMBLOR_WINDOWS_ENGINE}/lua51.exports)
  list(JOIN api_names "\n  " api_lines)
  set(stub_exports ${CMAKE_CURRENT_BINARY_DIR}/stub_exports.def)
  file(WRITE ${stub_exports} "EXPORTS\n  ${api_lines}\n")
  # A .def file on the link line of a program exports what it names.
  target_link_libraries(stub_engine INTERFACE engine libdeflate)
  target_link_options(stub_engine INTERFACE ${stub_exports})
  return()
endif()
if(ZEMBLOR_SANITIZE)
  target_link_libraries(stub_engine INTERFACE engine libdeflate)
  return()
endif()

if(CMAKE_CROSSCOMPILING)
  # Linux on arm64: the cross-built engine is a static library only.
  set(ZEMBLOR_STATIC_ENGINE ON)
  set(stub_luajit_archive ${ZEMBLOR_LINUX_ENGINE}/libluajit.a)
  set(LUAJIT_INCLUDE_DIRS ${ZEMBLOR_LINUX_ENGINE}/include)
elseif(ZEMBLOR_STATIC_ENGINE)
  find_library(ZEMBLOR_LUAJIT_ARCHIVE NAMES libluajit-5.1.a HINTS ${LUAJIT_LIBRARY_DIRS} REQUIRED)
  set(stub_luajit_archive ${ZEMBLOR_LUAJIT_ARCHIVE})
endif()
if(ZEMBLOR_STATIC_ENGINE)
  set(stub_exports ${CMAKE_CURRENT_BINARY_DIR}/stub_exports.list)
  file(WRITE ${stub_exports} "{\n  lua_*;\n  luaL_*;\n  luaopen_*;\n  luaJIT_*;\n};\n")
  target_include_directories(stub_engine INTERFACE ${LUAJIT_INCLUDE_DIRS})
  target_link_libraries(stub_engine INTERFACE ${stub_luajit_archive} libdeflate m dl)
  target_link_options(stub_engine INTERFACE "LINKER:--dynamic-list=${stub_exports}")
  set(ZEMBLOR_STUBS_CARRY_ENGINE ON)
else()
  target_link_libraries(stub_engine INTERFACE engine libdeflate)
endif()
