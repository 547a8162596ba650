# What `cmake --install` puts where, and the packages CPack makes of it.
#
# Linux (prefix /usr for the .deb, /usr/local by default otherwise):
#   bin/zemblor                       the packer
#   lib/zemblor/runtime-console       the runtime stubs: a program folder of
#   lib/zemblor/runtime-windowed      their own, not the multiarch libdir
#   lib/zemblor/runtime-*-lua5.4      the Lua 5.4 stubs (--engine lua5.4)
#   lib/zemblor/windows-i686/         the Windows stubs and what they need
#   lib/zemblor/windows-x86_64/       beside them (runtime-*.exe, lua51.dll),
#                                     when the Windows trees are built
#   lib/zemblor/linux-aarch64/        the arm64 Linux stubs (x86-64 build),
#   lib/zemblor/linux-x86_64/         the x86-64 ones (arm64 build), when
#                                     the other tree is built; the arm64
#                                     package leaves windows-i686 out (its
#                                     packer cannot compile for it)
#   share/man/man1/zemblor.1.gz       the manual page, gzip -9n
#   share/doc/zemblor/                README.md, copyright (the licence
#                                     notices, Debian's machine-readable
#                                     form), changelog.gz
#   share/lintian/overrides/zemblor   why the stubs embed their libraries
#   `cpack -G DEB` (in the build tree) makes packages/zemblor_<version>_<arch>.deb;
#   dpkg-shlibdeps computes its dependencies from the installed programs.
#
# Windows: the contents of the distribution folder (the programs, which
# carry the engine, and the forwarders lua51.dll and lua54.dll for C
# modules), README.txt
# and licenses/, flat in the prefix; the 64-bit build also the 32-bit stubs
# and their forwarder in windows-i686\ (its zemblor.exe packs for both, and
# a 32-bit program runs on every Windows) and the Linux stubs in
# linux-x86_64\ and linux-aarch64\. `cpack -G ZIP`
# makes packages/zemblor-<version>-win32.zip (or -win64) with everything in a
# folder of the same name. Text files get CR LF line ends.
include(GNUInstallDirs)

set(packaging_dir ${CMAKE_CURRENT_SOURCE_DIR}/packaging)
set(packaging_out ${CMAKE_CURRENT_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${packaging_out})

set(ZEMBLOR_PACKAGE_CONTACT "The zemblor developers <zemblor@users.noreply.invalid>"
    CACHE STRING "Maintainer of the packages: name <address>")

# The folders of the Windows builds' programs, whose stubs other packages
# carry: the Linux package both, the 64-bit zip the 32-bit ones.
set(ZEMBLOR_WINDOWS_I686_DIST "${CMAKE_CURRENT_SOURCE_DIR}/build-windows/dist" CACHE PATH
    "The 32-bit Windows build's dist folder, whose stubs are installed when it holds them")
set(ZEMBLOR_WINDOWS_X86_64_DIST "${CMAKE_CURRENT_SOURCE_DIR}/build-windows64/dist" CACHE PATH
    "The 64-bit Windows build's dist folder, whose stubs are installed when it holds them")
# The Linux builds' folders: the x86-64 package and the 64-bit zip carry the
# arm64 stubs, the arm64 package and the 64-bit zip the x86-64 ones.
set(ZEMBLOR_LINUX_AARCH64_DIST "${CMAKE_CURRENT_SOURCE_DIR}/build-aarch64/dist" CACHE PATH
    "The arm64 Linux build's dist folder, whose stubs are installed when it holds them")
set(ZEMBLOR_LINUX_X86_64_DIST "${CMAKE_CURRENT_SOURCE_DIR}/build/dist" CACHE PATH
    "The x86-64 Linux build's dist folder, whose stubs the arm64 build and the 64-bit zip install when it holds them")

# Installs the runtime stubs of a Windows build and the DLLs beside them into
# destination, when the build has made them by the time of the install (a
# Linux tree is configured before the Windows trees are built). Not
# executable on the installing system: mode 644.
function(install_windows_stubs dist destination)
  install(CODE "set(zemblor_stub_dist \"${dist}\")
                set(zemblor_stub_destination \"${destination}\")")
  install(CODE [[
    if(EXISTS "${zemblor_stub_dist}/runtime-console.exe")
      file(GLOB stub_files "${zemblor_stub_dist}/runtime-*.exe" "${zemblor_stub_dist}/*.dll")
      file(INSTALL ${stub_files} DESTINATION "${CMAKE_INSTALL_PREFIX}/${zemblor_stub_destination}"
           FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    else()
      message(STATUS "No Windows stubs in ${zemblor_stub_dist}: ${zemblor_stub_destination} left out")
    endif()
  ]])
endfunction()

# Installs the runtime stubs of another Linux build into destination, when
# that build has made them by the time of the install: LuaJIT's, and Lua
# 5.4's where that build has them. Programs: mode 755.
function(install_linux_stubs dist destination)
  install(CODE "set(zemblor_stub_dist \"${dist}\")
                set(zemblor_stub_destination \"${destination}\")")
  install(CODE [[
    if(EXISTS "${zemblor_stub_dist}/runtime-console" AND EXISTS "${zemblor_stub_dist}/runtime-windowed")
      file(GLOB stub_files "${zemblor_stub_dist}/runtime-console" "${zemblor_stub_dist}/runtime-windowed"
           "${zemblor_stub_dist}/runtime-console-lua5.4" "${zemblor_stub_dist}/runtime-windowed-lua5.4")
      file(INSTALL ${stub_files}
           DESTINATION "${CMAKE_INSTALL_PREFIX}/${zemblor_stub_destination}"
           FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                            WORLD_READ WORLD_EXECUTE)
    else()
      message(STATUS "No Linux stubs in ${zemblor_stub_dist}: ${zemblor_stub_destination} left out")
    endif()
  ]])
endfunction()

# Copies a text file with CR LF line ends.
function(copy_with_crlf from to)
  file(READ ${from} text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${to} "${text}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${from})
endfunction()

if(WIN32)
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86")
    set(ZEMBLOR_ZIP_ARCH win32)
    set(ZEMBLOR_ZIP_TARGET windows-i686)
  else()
    set(ZEMBLOR_ZIP_ARCH win64)
    set(ZEMBLOR_ZIP_TARGET windows-x86_64)
  endif()
  # The whole folder, whatever it holds: the programs and the forwarder.
  install(DIRECTORY ${dist_dir}/ DESTINATION . USE_SOURCE_PERMISSIONS)
  # Stripped (cmake --install --strip, and CPack), the programs are a third
  # of their size: 620 KB to 225 KB for each of the x86-64 ones.
  install(CODE "set(zemblor_strip \"${CMAKE_STRIP}\")")
  install(CODE [[
    if(CMAKE_INSTALL_DO_STRIP)
      file(GLOB programs "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/*.exe"
                         "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/*.dll")
      foreach(program IN LISTS programs)
        execute_process(COMMAND "${zemblor_strip}" "${program}" COMMAND_ERROR_IS_FATAL ANY)
      endforeach()
    endif()
  ]])
  # A paragraph of the 64-bit zip's README: its lines end in CR LF here,
  # since configure_file ends only the template's own lines so.
  set(ZEMBLOR_ZIP_OTHER_STUBS "")
  if(ZEMBLOR_ZIP_ARCH STREQUAL "win64")
    set(ZEMBLOR_ZIP_OTHER_STUBS
        "zemblor.exe packs for 32-bit and 64-bit Windows. For 32-bit Windows,\r\n"
        "name the target windows-i686, whose stubs are in windows-i686\\ (C\r\n"
        "modules go with the lua51.dll of that folder):\r\n\r\n"
        "  C:\\zemblor\\zemblor.exe --target windows-i686 -o app32.exe main.lua\r\n\r\n"
        "It packs for Linux too: --target linux-x86_64 and --target\r\n"
        "linux-aarch64 (Linux on arm64), whose stubs are in linux-x86_64\\ and\r\n"
        "linux-aarch64\\.\r\n\r\n")
    string(JOIN "" ZEMBLOR_ZIP_OTHER_STUBS ${ZEMBLOR_ZIP_OTHER_STUBS})
  endif()
  configure_file(${packaging_dir}/windows/README.txt ${packaging_out}/README.txt
                 @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${packaging_out}/README.txt DESTINATION .)
  copy_with_crlf(${CMAKE_CURRENT_SOURCE_DIR}/LICENSE ${packaging_out}/licenses/zemblor.txt)
  foreach(notice LuaJIT Lua-5.4 zlib libdeflate GCC-runtime mingw-w64-runtime)
    copy_with_crlf(${packaging_dir}/licenses/${notice}.txt ${packaging_out}/licenses/${notice}.txt)
  endforeach()
  install(DIRECTORY ${packaging_out}/licenses DESTINATION .)
  if(ZEMBLOR_ZIP_ARCH STREQUAL "win64")
    install_windows_stubs(${ZEMBLOR_WINDOWS_I686_DIST} windows-i686)
    install_linux_stubs(${ZEMBLOR_LINUX_X86_64_DIST} linux-x86_64)
    install_linux_stubs(${ZEMBLOR_LINUX_AARCH64_DIST} linux-aarch64)
  endif()

  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME zemblor-${PROJECT_VERSION}-${ZEMBLOR_ZIP_ARCH})
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  install(TARGETS zemblor RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(TARGETS runtime-console runtime-windowed RUNTIME DESTINATION lib/zemblor)
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
    set(zemblor_linux_arch arm64)
    install_linux_stubs(${ZEMBLOR_LINUX_X86_64_DIST} lib/zemblor/linux-x86_64)
  else()
    set(zemblor_linux_arch amd64)
    install_linux_stubs(${ZEMBLOR_LINUX_AARCH64_DIST} lib/zemblor/linux-aarch64)
    install_windows_stubs(${ZEMBLOR_WINDOWS_I686_DIST} lib/zemblor/windows-i686)
  endif()
  install_windows_stubs(${ZEMBLOR_WINDOWS_X86_64_DIST} lib/zemblor/windows-x86_64)

  # Debian wants the manual page and the changelog compressed with gzip -9n
  # (no name, no time stamp: the same bytes at every build).
  find_program(ZEMBLOR_GZIP gzip REQUIRED)
  set(compressed ${packaging_out}/zemblor.1.gz ${packaging_out}/changelog.gz)
  add_custom_command(
    OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/docs/zemblor.1
            ${packaging_dir}/debian/changelog ${packaging_out}
    COMMAND ${ZEMBLOR_GZIP} -9nf ${packaging_out}/zemblor.1 ${packaging_out}/changelog
    DEPENDS docs/zemblor.1 packaging/debian/changelog
    VERBATIM)
  add_custom_target(compressed_docs ALL DEPENDS ${compressed})
  install(FILES ${packaging_out}/zemblor.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES README.md ${packaging_dir}/debian/copyright ${packaging_out}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES ${packaging_dir}/debian/lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME zemblor)

  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SECTION devel)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  if(zemblor_linux_arch STREQUAL "arm64")
    # Cross-built: the package's architecture is the programs', not dpkg's.
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
    set(zemblor_other_stubs
        "the stubs of the other targets, to pack their programs here, in\n"
        "/usr/lib/zemblor/linux-x86_64 and /usr/lib/zemblor/windows-x86_64.")
  else()
    set(zemblor_other_stubs
        "the stubs of the other targets, to pack their programs here, in\n"
        "/usr/lib/zemblor/windows-i686, /usr/lib/zemblor/windows-x86_64 and\n"
        "/usr/lib/zemblor/linux-aarch64 (Linux on arm64).")
  endif()
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "zemblor compiles the scripts of a Lua program with LuaJIT, deflates the\n"
      "bytecode and appends it to a copy of a runtime stub: the result is one\n"
      "executable that runs the program with no Lua files beside it.\n"
      "The stubs are in /usr/lib/zemblor (runtime-console, runtime-windowed);\n"
      ${zemblor_other_stubs})
  string(JOIN "" CPACK_DEBIAN_PACKAGE_DESCRIPTION ${CPACK_DEBIAN_PACKAGE_DESCRIPTION})
endif()

set(CPACK_PACKAGE_NAME zemblor)
set(CPACK_PACKAGE_VENDOR "The zemblor developers")
set(CPACK_PACKAGE_CONTACT "${ZEMBLOR_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "pack Lua programs into stand-alone executables")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
include(CPack)
