#!/usr/bin/python3
"""Checks what a Windows distribution folder declares, read from the files
with pefile (Debian's python3-pefile):

- each program's application manifest (resource type 24, id 1): runs as the
  invoker without UI access, the supportedOS entries of Windows 7 to 11,
  UTF-8 as the active code page, long paths, no DPI awareness, and the
  Common Controls 6 dependency in the windowed stub only;
- the VERSIONINFO of zemblor.exe and of the forwarder lua51.dll: product
  name, the project's version, the file's description; the runtime stubs
  carry no version resource at all (a packed program is its author's);
- the API: both stubs export the same names as the forwarder lua51.dll, and
  as the engine's own lua51.dll when it is given.

  tests/windows-dist/check-windows-resources.py DIST VERSION [ENGINE-DLL]
"""
import sys
import xml.etree.ElementTree as ET

import pefile

ASM_V1 = "urn:schemas-microsoft-com:asm.v1"
ASM_V3 = "urn:schemas-microsoft-com:asm.v3"
COMPATIBILITY = "urn:schemas-microsoft-com:compatibility.v1"
SETTINGS_2016 = "http://schemas.microsoft.com/SMI/2016/WindowsSettings"
SETTINGS_2019 = "http://schemas.microsoft.com/SMI/2019/WindowsSettings"
SUPPORTED_OS = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  # Windows 7
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  # Windows 8
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  # Windows 8.1
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  # Windows 10 and 11
}
RT_VERSION = 16
RT_MANIFEST = 24

# File, description (None: no version information), whether it is the
# windowed stub (None: no manifest).
FILES = [
    ("zemblor.exe", "zemblor: packs Lua programs into executables", False),
    ("runtime-console.exe", None, False),
    ("runtime-windowed.exe", None, True),
    ("lua51.dll", "Lua API for the C modules of zemblor programs", None),
]

failures = []


def fail(name, what):
    failures.append(f"{name}: {what}")


def resources(pe, type_id):
    """The data of every resource of one type, by id."""
    found = {}
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        return found
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if kind.id != type_id:
            continue
        for entry in kind.directory.entries:
            for language in entry.directory.entries:
                data = language.data.struct
                found[entry.id] = pe.get_data(data.OffsetToData, data.Size)
    return found


def check_manifest(name, pe, windowed):
    found = resources(pe, RT_MANIFEST)
    if windowed is None:
        if found:
            fail(name, "has a manifest")
        return
    if list(found) != [1]:
        fail(name, f"manifest resources by id: {sorted(found)} (want exactly id 1)")
        return
    root = ET.fromstring(found[1])
    if root.tag != f"{{{ASM_V1}}}assembly":
        fail(name, f"manifest root is {root.tag}")
        return
    levels = root.findall(f".//{{{ASM_V3}}}requestedExecutionLevel")
    if [(e.get("level"), e.get("uiAccess")) for e in levels] != [("asInvoker", "false")]:
        fail(name, f"requestedExecutionLevel: {[e.attrib for e in levels]}")
    ids = {e.get("Id") for e in root.findall(f".//{{{COMPATIBILITY}}}supportedOS")}
    if ids != SUPPORTED_OS:
        fail(name, f"supportedOS: {sorted(ids)}")
    settings = root.find(f"{{{ASM_V3}}}application/{{{ASM_V3}}}windowsSettings")
    if settings is None:
        fail(name, "no application/windowsSettings")
    else:
        code_page = settings.findtext(f"{{{SETTINGS_2019}}}activeCodePage")
        if code_page != "UTF-8":
            fail(name, f"activeCodePage: {code_page}")
        long_paths = settings.findtext(f"{{{SETTINGS_2016}}}longPathAware")
        if long_paths != "true":
            fail(name, f"longPathAware: {long_paths}")
        dpi = [e.tag for e in settings if "dpi" in e.tag.lower()]
        if dpi:
            fail(name, f"declares DPI awareness: {dpi}")
    controls = [
        e.attrib
        for e in root.findall(f"{{{ASM_V1}}}dependency/{{{ASM_V1}}}dependentAssembly/{{{ASM_V1}}}assemblyIdentity")
    ]
    want = (
        [{"type": "win32", "name": "Microsoft.Windows.Common-Controls", "version": "6.0.0.0",
          "processorArchitecture": "*", "publicKeyToken": "6595b64144ccf1df", "language": "*"}]
        if windowed
        else []
    )
    if controls != want:
        fail(name, f"dependencies: {controls} (want {want})")


def version_strings(pe):
    strings = {}
    for info in getattr(pe, "FileInfo", []):
        for block in info:
            if getattr(block, "Key", b"") == b"StringFileInfo":
                for table in block.StringTable:
                    for key, value in table.entries.items():
                        strings[key.decode()] = value.decode()
    return strings


def check_no_version(name, pe):
    found = resources(pe, RT_VERSION)
    if found:
        fail(name, f"has version resources (ids {sorted(found)}); a stub must carry none")
    if hasattr(pe, "VS_FIXEDFILEINFO") or version_strings(pe):
        fail(name, "pefile reads version information from it")


def check_version(name, pe, description, version):
    if not hasattr(pe, "VS_FIXEDFILEINFO"):
        fail(name, "no VERSIONINFO resource")
        return
    strings = version_strings(pe)
    want = {"ProductName": "zemblor", "ProductVersion": version, "FileVersion": version,
            "FileDescription": description, "OriginalFilename": name}
    for key, value in want.items():
        if strings.get(key) != value:
            fail(name, f"version {key}: {strings.get(key)!r} (want {value!r})")
    parts = [int(p) for p in version.split(".")] + [0, 0, 0, 0]
    fixed = pe.VS_FIXEDFILEINFO[0]
    for field in ("FileVersion", "ProductVersion"):
        ms, ls = getattr(fixed, field + "MS"), getattr(fixed, field + "LS")
        numbers = [ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF]
        if numbers != parts[:4]:
            fail(name, f"fixed {field} {numbers} (want {parts[:4]})")


def exports(pe):
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_EXPORT"]])
    if not hasattr(pe, "DIRECTORY_ENTRY_EXPORT"):
        return set()
    return {s.name.decode() for s in pe.DIRECTORY_ENTRY_EXPORT.symbols if s.name}


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    dist, version = sys.argv[1], sys.argv[2]
    api = {}
    for name, description, windowed in FILES:
        try:
            pe = pefile.PE(f"{dist}/{name}")
        except (OSError, pefile.PEFormatError) as error:
            fail(name, str(error))
            continue
        check_manifest(name, pe, windowed)
        if description is None:
            check_no_version(name, pe)
        else:
            check_version(name, pe, description, version)
        if name != "zemblor.exe":
            api[name] = exports(pe)
    if len(sys.argv) == 4:
        api["the engine's lua51.dll"] = exports(pefile.PE(sys.argv[3]))
    forwarded = api.get("lua51.dll", set())
    if "lua_gettop" not in forwarded or "luaL_newstate" not in forwarded:
        fail("lua51.dll", f"exports no Lua API ({len(forwarded)} names)")
    for name, names in api.items():
        if names != forwarded:
            fail(name, f"exports {len(names)} names, the forwarder {len(forwarded)}: "
                       f"{sorted(names ^ forwarded)[:5]} differ")
    for f in failures:
        print("FAIL", f)
    if not failures:
        print(f"{dist}: manifests, version {version} (none in the stubs) and the API ({len(forwarded)} names) as expected")
    sys.exit(1 if failures else 0)


main()
