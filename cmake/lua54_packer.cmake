# Lua 5.4, the packer's second kind of engine (--engine lua5.4): its
# compiler goes into the packer beside LuaJIT, every global symbol of it
# renamed with the prefix lua54_ (scripts/deps/prefix-engine.sh), and
# packer/engines/compile_engine.cpp and packer/engines/engine_defaults.cpp are compiled
# against those names. 5.4's
# dumps do not depend on the machine's word size (sizes are written as
# variable-length numbers; integers and floats are 64-bit everywhere), so
# the one engine compiles for every target.
#
# ZEMBLOR_LUA54 is on for native Linux x86-64 builds and the Linux arm64
# cross build, whose engine is Debian's liblua5.4.a of the target's
# architecture (scripts/deps/lua54-engine.sh; liblua5.4-dev:arm64 through
# multiarch for arm64), and for both Windows builds, whose engine is
# Debian's 5.4 source built with mingw-w64 (scripts/deps/build-windows-lua54.sh).
set(lua54_multiarch "")
if(NOT WIN32 AND NOT CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(ZEMBLOR_LUA54 ON)
elseif(NOT WIN32 AND CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
  set(ZEMBLOR_LUA54 ON)
  set(lua54_multiarch ${CMAKE_LIBRARY_ARCHITECTURE})
elseif(WIN32)
  set(ZEMBLOR_LUA54 ON)
else()
  set(ZEMBLOR_LUA54 OFF)
endif()
if(NOT ZEMBLOR_LUA54)
  return()
endif()

set(ZEMBLOR_LUA54_ENGINE "${CMAKE_BINARY_DIR}/lua54-engine" CACHE PATH
    "Folder of the Lua 5.4 engine (scripts/deps/lua54-engine.sh, scripts/deps/build-windows-lua54.sh)")
# i686 Windows: C names carry a leading underscore in the archive's symbols.
set(lua54_symbol_prefix "")
if(WIN32)
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86")
    set(lua54_windows_arch i686)
    set(lua54_symbol_prefix _)
  else()
    set(lua54_windows_arch x86_64)
  endif()
  set(lua54_engine_command scripts/deps/build-windows-lua54.sh ${ZEMBLOR_LUA54_ENGINE} ${lua54_windows_arch})
else()
  set(lua54_engine_command scripts/deps/lua54-engine.sh ${ZEMBLOR_LUA54_ENGINE} ${lua54_multiarch})
endif()
execute_process(COMMAND bash ${lua54_engine_command} WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${lua54_engine_command} failed")
endif()
set(lua54_prefixed ${CMAKE_BINARY_DIR}/lua54-engine-prefixed)
execute_process(
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/scripts/deps/prefix-engine.sh
          ${ZEMBLOR_LUA54_ENGINE} ${lua54_prefixed} lua54_ ${CMAKE_NM} ${CMAKE_OBJCOPY} liblua.a
          ${lua54_symbol_prefix}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "scripts/deps/prefix-engine.sh ${ZEMBLOR_LUA54_ENGINE} failed")
endif()
add_library(compile_engine_lua54 OBJECT packer/engines/compile_engine.cpp packer/engines/engine_defaults.cpp)
target_include_directories(compile_engine_lua54 PRIVATE ${lua54_prefixed}/include)
target_compile_definitions(compile_engine_lua54 PRIVATE COMPILE_ENGINE=lua54_engine
                           ENGINE_DEFAULTS=lua54_defaults)
target_compile_options(compile_engine_lua54 PRIVATE -include ${lua54_prefixed}/include/lua54_names.h)
list(APPEND packer_engine_objects $<TARGET_OBJECTS:compile_engine_lua54>)
target_link_libraries(packer_engines INTERFACE ${lua54_prefixed}/liblua.a)
list(APPEND packer_engine_defs ZEMBLOR_LUA54_ENGINE=1)
