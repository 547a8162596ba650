# The runtime stubs for Lua 5.4: runtime-console-lua5.4 and
# runtime-windowed-lua5.4, beside the LuaJIT ones. The same sources as
# theirs (the engines' differences are platform/engine_api.hpp's), compiled
# against 5.4's headers, with the loader and stand-ins chunks dumped by a
# dump_chunk linked with 5.4. The engine goes in statically (Debian's
# liblua5.4.a, position-independent objects; on Windows the mingw-w64 build
# of scripts/deps/build-windows-lua54.sh), and its API stays exported for C
# modules built for 5.4: in the stubs' dynamic symbol table on Linux, in
# their export table on Windows, where C modules reach it through the
# forwarder lua54.dll.
if(NOT ZEMBLOR_LUA54)
  return()
endif()

set(lua54_archive ${ZEMBLOR_LUA54_ENGINE}/liblua.a)
add_library(lua54_engine INTERFACE)
target_include_directories(lua54_engine INTERFACE ${ZEMBLOR_LUA54_ENGINE}/include)
if(WIN32)
  target_link_libraries(lua54_engine INTERFACE ${lua54_archive})
else()
  target_link_libraries(lua54_engine INTERFACE ${lua54_archive} m dl)
endif()

# dump_chunk linked with 5.4 runs on the build machine. A 5.4 dump is the
# same on every machine of 4-byte instructions and 8-byte integers and
# floats: in the arm64 cross build, the build machine's own liblua5.4.a
# (scripts/deps/lua54-engine.sh without a multiarch name) dumps the chunks.
if(CMAKE_CROSSCOMPILING)
  set(host_lua54 ${CMAKE_BINARY_DIR}/host-lua54-engine)
  execute_process(
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/scripts/deps/lua54-engine.sh ${host_lua54}
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "scripts/deps/lua54-engine.sh ${host_lua54} failed")
  endif()
  set(dump_tool_lua54 ${CMAKE_CURRENT_BINARY_DIR}/host_dump_chunk_lua54)
  host_dump_tool(${dump_tool_lua54} ${host_lua54} liblua.a)
else()
  add_executable(dump_chunk_lua54 runtime/dump_chunk.cpp)
  target_link_libraries(dump_chunk_lua54 PRIVATE lua54_engine ${static_runtime})
  set(dump_tool_lua54 dump_chunk_lua54)
endif()

# chunk_lua54(SOURCE CHUNK_NAME NAME): NAME_lua54.cpp in the build tree,
# the array NAME of SOURCE's 5.4 dump under CHUNK_NAME.
function(chunk_lua54 source chunk_name name)
  set(dump ${CMAKE_CURRENT_BINARY_DIR}/${name}_lua54.lc)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${name}_lua54.cpp)
  add_custom_command(
    OUTPUT ${dump}
    COMMAND ${dump_tool_lua54} ${CMAKE_CURRENT_SOURCE_DIR}/${source} ${chunk_name} ${dump}
    DEPENDS ${dump_tool_lua54} ${source}
    VERBATIM)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${dump} "-DINPUT_NAME=${source} (dumped by dump_chunk_lua54)"
            -DNAME=${name} -DOUTPUT=${output} -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/embed.cmake
    DEPENDS ${dump} cmake/embed.cmake
    VERBATIM)
endfunction()
chunk_lua54(runtime/loader.lua loader.lc loader_chunk)
chunk_lua54(runtime/stand_ins.lua =zemblor.data stand_ins_chunk)

get_target_property(lua54_runtime_sources runtime_objects SOURCES)
list(FILTER lua54_runtime_sources EXCLUDE REGEX "(loader|stand_ins)_chunk\\.cpp$")
add_library(runtime_objects_lua54 OBJECT ${lua54_runtime_sources}
  ${CMAKE_CURRENT_BINARY_DIR}/loader_chunk_lua54.cpp ${CMAKE_CURRENT_BINARY_DIR}/stand_ins_chunk_lua54.cpp)
target_include_directories(runtime_objects_lua54 PRIVATE ${ZEMBLOR_LUA54_ENGINE}/include)
target_link_libraries(runtime_objects_lua54 PRIVATE payload libdeflate)
target_compile_options(runtime_objects_lua54 PRIVATE ${stub_compile_options})

get_target_property(lua54_platform_sources stub_platform SOURCES)
add_library(stub_platform_lua54 OBJECT ${lua54_platform_sources})
target_include_directories(stub_platform_lua54 PUBLIC ${ZEMBLOR_LUA54_ENGINE}/include)
target_compile_options(stub_platform_lua54 PRIVATE ${stub_compile_options})

# The API the stubs export to C modules: on Linux through the dynamic
# symbol table; on Windows under the names 5.4's own lua54.dll exports (a
# .def file on the link line), which the forwarder lua54.dll passes on.
if(WIN32)
  file(STRINGS ${ZEMBLOR_LUA54_ENGINE}/lua54.exports lua54_api_names)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ZEMBLOR_LUA54_ENGINE}/lua54.exports)
  list(JOIN lua54_api_names "\n  " lua54_api_lines)
  set(lua54_exports ${CMAKE_CURRENT_BINARY_DIR}/stub_exports_lua54.def)
  file(WRITE ${lua54_exports} "EXPORTS\n  ${lua54_api_lines}\n")
  set(lua54_export_options ${lua54_exports})
  set(lua54_system_libraries "")
else()
  set(lua54_exports ${CMAKE_CURRENT_BINARY_DIR}/stub_exports_lua54.list)
  file(WRITE ${lua54_exports} "{\n  lua_*;\n  luaL_*;\n  luaopen_*;\n};\n")
  set(lua54_export_options "LINKER:--dynamic-list=${lua54_exports}")
  set(lua54_system_libraries m dl)
endif()
foreach(kind console windowed)
  set(stub runtime-${kind}-lua5.4)
  add_executable(${stub} runtime/main.cpp $<TARGET_OBJECTS:runtime_objects_lua54>
                 $<TARGET_OBJECTS:stub_platform_lua54>)
  target_include_directories(${stub} PRIVATE ${ZEMBLOR_LUA54_ENGINE}/include)
  target_link_libraries(${stub} PRIVATE payload ${lua54_archive} libdeflate ${lua54_system_libraries}
                        ${static_runtime})
  target_link_options(${stub} PRIVATE ${lua54_export_options} ${stub_link_options}
                      $<$<CONFIG:Release,MinSizeRel>:-s>)
  target_compile_options(${stub} PRIVATE ${stub_compile_options})
endforeach()
target_compile_definitions(runtime-windowed-lua5.4 PRIVATE ZEMBLOR_WINDOWED)
target_sources(runtime-windowed-lua5.4 PRIVATE platform/failure_dialog_${platform_os}.cpp)
add_dependencies(dist runtime-console-lua5.4 runtime-windowed-lua5.4)
add_custom_command(TARGET dist POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:runtime-console-lua5.4>
          $<TARGET_FILE:runtime-windowed-lua5.4> ${dist_dir})
if(WIN32)
  # As the LuaJIT stubs: console and windowed subsystems, the windowed
  # failure dialog's text, the manifests, and the forwarder lua54.dll in
  # the distribution beside the stubs.
  target_link_options(runtime-console-lua5.4 PRIVATE -mconsole)
  target_link_options(runtime-windowed-lua5.4 PRIVATE -mwindows)
  target_sources(runtime-windowed-lua5.4 PRIVATE platform/dialog_text.cpp)
  windows_resources(runtime-console-lua5.4 console)
  windows_resources(runtime-windowed-lua5.4 windowed)
  api_forwarder(lua54 ${ZEMBLOR_LUA54_ENGINE}/lua54.exports ${CMAKE_CURRENT_BINARY_DIR}/forwarder-lua54)
  windows_resources(lua54 library "Lua 5.4 API for the C modules of zemblor programs")
  add_dependencies(dist lua54)
  add_custom_command(TARGET dist POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:lua54> ${dist_dir})
endif()
if(NOT WIN32)  # a Windows build installs its dist folder whole
  install(TARGETS runtime-console-lua5.4 runtime-windowed-lua5.4 RUNTIME DESTINATION lib/zemblor)
endif()
