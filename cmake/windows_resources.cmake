# The resources of the Windows programs, compiled by windres
# (platform/resources/):
#
# - an application manifest (resource type 24, id 1) in every program, so
#   in both stubs and so in every program packed behind them:
#   requestedExecutionLevel asInvoker without uiAccess (Windows' installer
#   detection would otherwise ask for administrator rights whenever a 32-bit
#   program is named like setup.exe or update.exe); the supportedOS entries
#   of Windows 7, 8, 8.1 and 10/11; the active code page UTF-8 (Windows 10
#   1903 and later: arguments, environment and file names reach the C
#   runtime and Lua as UTF-8; older Windows keep the ANSI code page); long
#   paths. The windowed stub also depends on Common Controls 6, so that GUI
#   toolkits loaded as C modules get the current look. No DPI awareness: a
#   GUI toolkit declares its own.
# - a VERSIONINFO resource in zemblor.exe and in the forwarder lua51.dll,
#   which are ours: the product, the project's version and a description of
#   the file. The stubs carry none: every packed program is a copy of one,
#   and its version information, what Explorer's Properties and Task Manager
#   show of it, is its author's, not ours.
enable_language(RC)

set(resources_dir ${CMAKE_CURRENT_SOURCE_DIR}/platform/resources)
set(ZEMBLOR_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR}")
foreach(part PATCH TWEAK)
  if(PROJECT_VERSION_${part} STREQUAL "")
    string(APPEND ZEMBLOR_VERSION_COMMAS ",0")
  else()
    string(APPEND ZEMBLOR_VERSION_COMMAS ",${PROJECT_VERSION_${part}}")
  endif()
endforeach()

# Gives TARGET its resources. KIND: console (a program), windowed (a program
# with the Common Controls dependency) or library (no manifest). With a
# DESCRIPTION, also version information describing the file so.
function(windows_resources target kind)
  get_target_property(output_name ${target} OUTPUT_NAME)
  if(NOT output_name)
    set(output_name ${target})
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/resources/${target})
  if(kind STREQUAL "library")
    set(ZEMBLOR_RESOURCE_FILE ${output_name}.dll)
    set(ZEMBLOR_RESOURCE_TYPE VFT_DLL)
    set(ZEMBLOR_RESOURCE_MANIFEST "")
  else()
    set(ZEMBLOR_RESOURCE_FILE ${output_name}.exe)
    set(ZEMBLOR_RESOURCE_TYPE VFT_APP)
    set(ZEMBLOR_MANIFEST_DEPENDENCY "")
    if(kind STREQUAL "windowed")
      file(READ ${resources_dir}/common-controls.xml ZEMBLOR_MANIFEST_DEPENDENCY)
    endif()
    configure_file(${resources_dir}/program.manifest.in ${out}/program.manifest @ONLY)
    set(ZEMBLOR_RESOURCE_MANIFEST "1 24 \"${out}/program.manifest\"")
  endif()
  set(ZEMBLOR_RESOURCE_VERSION "")
  if(ARGC GREATER 2)
    set(ZEMBLOR_RESOURCE_NAME ${output_name})
    set(ZEMBLOR_RESOURCE_DESCRIPTION "${ARGV2}")
    configure_file(${resources_dir}/version.rc.in ${out}/version.rc @ONLY)
    file(READ ${out}/version.rc ZEMBLOR_RESOURCE_VERSION)
  endif()
  configure_file(${resources_dir}/resources.rc.in ${out}/resources.rc @ONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${resources_dir}/common-controls.xml ${resources_dir}/version.rc.in)
  target_sources(${target} PRIVATE ${out}/resources.rc)
  if(NOT kind STREQUAL "library")
    # windres reads the manifest when it compiles the script.
    set_source_files_properties(${out}/resources.rc PROPERTIES OBJECT_DEPENDS ${out}/program.manifest)
  endif()
endfunction()

windows_resources(zemblor console "zemblor: packs Lua programs into executables")
windows_resources(runtime-console console)
windows_resources(runtime-windowed windowed)
windows_resources(lua51 library "Lua API for the C modules of zemblor programs")
