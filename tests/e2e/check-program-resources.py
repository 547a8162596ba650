#!/usr/bin/python3
"""Reads back, with pefile (Debian's python3-pefile) and icoutils' wrestool,
the resources the packer gave a Windows program, and checks its image
against the base it was made from.

  tests/e2e/check-program-resources.py EXPECTED.json

EXPECTED names the program, its base, and what it must hold:
  program, base         file paths
  icon                  the .ico given with --icon, or null
  strings               the version strings expected, exactly, or null
  file_version, product_version   the fixed part's four numbers
  manifest              the exact manifest expected, or null
  level                 the execution level expected in the base's
                        manifest, all else kept, or null

Prints one line per failure and ends with status 1 when there is any.
"""
import json
import os
import struct
import subprocess
import sys
import tempfile

import pefile

RT_ICON = 3
RT_GROUP_ICON = 14
RT_VERSION = 16
RT_MANIFEST = 24
MAGIC = b"\x00zemblor"

failures = []


def fail(what):
    failures.append(what)


def ico_images(data):
    """The directory entries' first 12 bytes and the image bytes of an .ico."""
    _, kind, count = struct.unpack_from("<HHH", data, 0)
    if kind != 1:
        raise ValueError("not an icon")
    images = []
    for i in range(count):
        entry = data[6 + 16 * i: 6 + 16 * i + 16]
        size, offset = struct.unpack_from("<II", entry, 8)
        images.append((entry[:12], data[offset: offset + size]))
    return images


def resources_of(pe, type_id):
    """(name or id, language, data) of every resource of a type, in order."""
    found = []
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        return found
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if kind.id != type_id:
            continue
        for entry in kind.directory.entries:
            key = entry.id if entry.id is not None else str(entry.name)
            for language in entry.directory.entries:
                d = language.data.struct
                found.append((key, language.id, pe.get_data(d.OffsetToData, d.Size)))
    return found


def check_image(want, program, base):
    """The base's image, unchanged but for the header fields the new
    section needs; the new section last; the payload behind it."""
    pe = pefile.PE(data=program)
    for w in pe.get_warnings():
        fail(f"pefile warns: {w}")
    old = pefile.PE(data=base, fast_load=True)
    # A signed base is copied without its certificate table.
    security = old.OPTIONAL_HEADER.DATA_DIRECTORY[4]
    image_end = security.VirtualAddress if security.Size else len(base)
    changed = set()

    sizes = {"NumberOfSections": 2, "SizeOfInitializedData": 4, "SizeOfImage": 4, "CheckSum": 4}
    for name, size in sizes.items():
        holder = old.FILE_HEADER if name == "NumberOfSections" else old.OPTIONAL_HEADER
        at = holder.get_field_absolute_offset(name)
        changed.update(range(at, at + size))
    for index in (2, 4):
        at = old.OPTIONAL_HEADER.DATA_DIRECTORY[index].get_file_offset()
        changed.update(range(at, at + 8))
    last = old.sections[-1]
    header_at = last.get_file_offset() + 40
    changed.update(range(header_at, header_at + 40))
    moved = [i for i in range(image_end) if i not in changed and program[i] != base[i]]
    if moved:
        fail(f"{len(moved)} bytes of the base's image changed, the first at {moved[0]:#x}")

    if len(pe.sections) != len(old.sections) + 1:
        fail(f"{len(pe.sections)} sections, the base has {len(old.sections)}")
        return pe
    new = pe.sections[-1]
    if new.Name.rstrip(b"\0") != b".rsrc2":
        fail(f"the last section is {new.Name!r}")
    directory = pe.OPTIONAL_HEADER.DATA_DIRECTORY[2]
    if directory.VirtualAddress != new.VirtualAddress or directory.Size != new.Misc_VirtualSize:
        fail("the resource directory does not name the new section")
    alignment = pe.OPTIONAL_HEADER.SectionAlignment
    end = new.VirtualAddress + new.Misc_VirtualSize
    if pe.OPTIONAL_HEADER.SizeOfImage != (end + alignment - 1) // alignment * alignment:
        fail(f"SizeOfImage {pe.OPTIONAL_HEADER.SizeOfImage:#x} for a last section ending at {end:#x}")
    if pe.OPTIONAL_HEADER.CheckSum != 0:
        fail("CheckSum is not 0")
    if pe.OPTIONAL_HEADER.DATA_DIRECTORY[4].Size != 0:
        fail("the program names a certificate table")
    if new.PointerToRawData < image_end or new.PointerToRawData % pe.OPTIONAL_HEADER.FileAlignment:
        fail(f"the new section's data at {new.PointerToRawData:#x}")
    payload_start = new.PointerToRawData + new.SizeOfRawData
    if program[-8:] != MAGIC or payload_start > len(program) - 24:
        fail("the payload does not follow the image")
    return pe


def check_version(want, pe):
    found = resources_of(pe, RT_VERSION)
    if want["strings"] is None:
        return
    if [(k, lang) for k, lang, _ in found] != [(1, 0x409)]:
        fail(f"version resources: {[(k, lang) for k, lang, _ in found]}")
    if not hasattr(pe, "FileInfo") or not hasattr(pe, "VS_FIXEDFILEINFO"):
        fail("pefile finds no version information")
        return
    tables = [t for info in pe.FileInfo for block in info if hasattr(block, "StringTable")
              for t in block.StringTable]
    if len(tables) != 1 or tables[0].LangID.upper() != b"040904B0":
        fail(f"string tables: {[t.LangID for t in tables]}")
    else:
        got = {k.decode("utf-8"): v.decode("utf-8") for k, v in tables[0].entries.items()}
        if got != want["strings"]:
            fail(f"strings {got}, expected {want['strings']}")
    translations = [{k: v.decode() if isinstance(v, bytes) else v for k, v in var.entry.items()}
                    for info in pe.FileInfo for block in info if hasattr(block, "Var")
                    for var in block.Var]
    if translations != [{b"Translation": "0x0409 0x04b0"}]:
        fail(f"translations: {translations}")
    fixed = pe.VS_FIXEDFILEINFO[0]

    def numbers(ms, ls):
        return [ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF]

    if numbers(fixed.FileVersionMS, fixed.FileVersionLS) != want["file_version"]:
        fail(f"fixed file version {numbers(fixed.FileVersionMS, fixed.FileVersionLS)}")
    if numbers(fixed.ProductVersionMS, fixed.ProductVersionLS) != want["product_version"]:
        fail(f"fixed product version {numbers(fixed.ProductVersionMS, fixed.ProductVersionLS)}")


def check_manifest(want, pe, base_pe):
    if want["manifest"] is None and want["level"] is None:
        return
    found = [(k, d) for k, _, d in resources_of(pe, RT_MANIFEST)]
    if [k for k, _ in found] != [1]:
        fail(f"manifests by id: {[k for k, _ in found]}")
        return
    got = found[0][1].decode("utf-8")
    if want["manifest"] is not None:
        expected = want["manifest"]
    else:
        old = [d for k, _, d in resources_of(base_pe, RT_MANIFEST) if k == 1][0].decode("utf-8")
        expected = old.replace('level="asInvoker"', f'level="{want["level"]}"')
    if got != expected:
        fail(f"manifest:\n{got}\nexpected:\n{expected}")


def check_icon(want, program_path, pe):
    if want["icon"] is None:
        return
    with open(want["icon"], "rb") as f:
        expected = ico_images(f.read())
    groups = resources_of(pe, RT_GROUP_ICON)
    if not groups:
        fail("no icon group")
        return
    group = groups[0][2]
    icons = {k: d for k, _, d in resources_of(pe, RT_ICON)}
    _, kind, count = struct.unpack_from("<HHH", group, 0)
    if kind != 1 or count != len(expected):
        fail(f"icon group of type {kind} lists {count} images, the .ico has {len(expected)}")
        return
    for i, (entry, image) in enumerate(expected):
        listed = group[6 + 14 * i: 6 + 14 * i + 14]
        if listed[:12] != entry:
            fail(f"icon group entry {i} differs from the .ico's")
        number = struct.unpack_from("<H", listed, 12)[0]
        if icons.get(number) != image:
            fail(f"icon {number} (image {i}) differs from the .ico's image")
    listed = set()
    for _, _, data in groups:
        for i in range(struct.unpack_from("<H", data, 4)[0]):
            listed.add(struct.unpack_from("<H", data, 6 + 14 * i + 12)[0])
    for number in sorted(set(icons) - listed):
        fail(f"icon {number} is listed by no icon group")
    # wrestool writes the first group back as an .ico file.
    with tempfile.TemporaryDirectory() as scratch:
        out = os.path.join(scratch, "extracted.ico")
        r = subprocess.run(["wrestool", "-x", "-t", "14", "-o", out, program_path],
                           capture_output=True)
        if r.returncode != 0 or not os.path.exists(out):
            fail(f"wrestool -x -t 14: status {r.returncode}: {r.stderr!r}")
            return
        with open(out, "rb") as f:
            extracted = ico_images(f.read())
        if [image for _, image in extracted] != [image for _, image in expected]:
            fail("the icon wrestool extracts holds other images than the .ico")
        if [entry[:8] for entry, _ in extracted] != [entry[:8] for entry, _ in expected]:
            fail("the icon wrestool extracts has other directory entries than the .ico")


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        want = json.load(f)
    with open(want["program"], "rb") as f:
        program = f.read()
    with open(want["base"], "rb") as f:
        base = f.read()
    pe = check_image(want, program, base)
    check_version(want, pe)
    check_manifest(want, pe, pefile.PE(data=base))
    check_icon(want, want["program"], pe)
    for what in failures:
        print(f"{want['program']}: {what}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
