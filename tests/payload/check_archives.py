#!/usr/bin/env python3
"""Reads the plug-in archives with Python's zipfile and the raw zip records, independently
of JUCE, and checks every entry against archive-entries.tsv and Info-ZIP's default form.

    check_archives.py ARCHIVE_DIR ENTRY_TABLE
"""

import json
import os
import re
import struct
import sys
import tempfile
import zipfile
from collections import OrderedDict

LOCAL_HEADER = struct.Struct("<4sHHHHHIIIHH")
EOCD = struct.Struct("<4sHHHHIIH")
ZIP64_EOCD_LOCATOR = b"PK\x06\x07"
UNIX = 3
MADE_BY_VERSION = 30
EXTRA_UT = 0x5455
EXTRA_UX = 0x7875
DOS_FOLDER_BIT = 0x10
ELF_X86_64_SHARED_OBJECT = (b"\x7fELF", 2, 3, 62)  # magic, 64-bit class, ET_DYN, EM_X86_64

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


def read_table(path):
    table = OrderedDict()
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            archive, name, mode = line.split("\t")
            table.setdefault(archive, []).append((name, int(mode, 8)))
    return table


def extra_fields(data):
    fields = []
    offset = 0
    while offset + 4 <= len(data):
        header_id, size = struct.unpack_from("<HH", data, offset)
        fields.append((header_id, size))
        offset += 4 + size
    check(offset == len(data), "extra field runs past its length")
    return fields


def check_end_record(archive, raw):
    eocd_at = raw.rfind(b"PK\x05\x06")
    if not check(eocd_at >= 0, f"{archive}: no end of central directory record"):
        return
    signature, disk, cd_disk, n_disk, n_total, cd_size, cd_offset, comment_length = EOCD.unpack_from(
        raw, eocd_at)
    check(comment_length == 0 and eocd_at + EOCD.size == len(raw), f"{archive}: archive has a comment")
    check(ZIP64_EOCD_LOCATOR not in raw[max(0, eocd_at - 20):eocd_at], f"{archive}: ZIP64 locator present")
    check(0xFFFFFFFF not in (cd_size, cd_offset) and 0xFFFF not in (n_disk, n_total),
          f"{archive}: ZIP64 markers in the end record")
    check(disk == 0 and cd_disk == 0 and n_disk == n_total, f"{archive}: spans several disks")


def check_local_header(archive, raw, info, is_folder):
    (signature, version, flags, method, _time, _date, _crc, _csize, _usize, name_length,
     extra_length) = LOCAL_HEADER.unpack_from(raw, info.header_offset)
    where = f"{archive}: local header of {info.filename}"
    check(signature == b"PK\x03\x04", f"{where}: bad signature")
    start = info.header_offset + LOCAL_HEADER.size
    check(raw[start:start + name_length].decode("utf-8") == info.filename, f"{where}: other name")
    check(version == (10 if is_folder else 20), f"{where}: extract version {version}")
    check(method == info.compress_type, f"{where}: method differs from the central directory")
    check(flags & 0x9 == 0, f"{where}: encrypted or with data descriptor (flags {flags:#x})")
    check(extra_length == 28, f"{where}: extra field of {extra_length} bytes, not 28")
    extra = raw[start + name_length:start + name_length + extra_length]
    check(sorted(i for i, _ in extra_fields(extra)) == [EXTRA_UT, EXTRA_UX], f"{where}: extra fields not UT+ux")


def check_elf(archive, name, data):
    magic, elf_class, elf_type, machine = (data[:4], data[4], struct.unpack_from("<H", data, 16)[0],
                                           struct.unpack_from("<H", data, 18)[0])
    check((magic, elf_class, elf_type, machine) == ELF_X86_64_SHARED_OBJECT,
          f"{archive}: {name} is not an ELF 64-bit x86-64 shared object")


def check_module_description(text):
    """Two-space indentation and a comma after the last member of every object and
    non-empty array; the top-level members in their documented order."""
    lines = text.rstrip("\n").split("\n")
    depth = 0
    for number, line in enumerate(lines, 1):
        stripped = line.strip()
        closes = stripped[:1] in ("}", "]")
        if closes:
            depth -= 1
            previous = lines[number - 2].strip()
            if not previous.endswith(("{", "[")):
                check(previous.endswith(","), f"moduleinfo.json line {number - 1}: last member without comma")
            check(number == len(lines) or stripped.endswith(","),
                  f"moduleinfo.json line {number}: closing bracket without comma")
        check(line == "  " * depth + stripped, f"moduleinfo.json line {number}: not indented by two spaces")
        if stripped.endswith(("{", "[")):
            depth += 1
    check(depth == 0, "moduleinfo.json: brackets do not balance")

    # Python's parser refuses the trailing commas, so they are dropped for it alone.
    document = json.loads(re.sub(r",(\s*[}\]])", r"\1", text), object_pairs_hook=OrderedDict)
    check(list(document) == ["Name", "Version", "Factory Info", "Classes"],
          f"moduleinfo.json: top-level members {list(document)}")
    check(document.get("Name") == "Morvelle2" and document.get("Version") == "2.3.0",
          "moduleinfo.json: name or version")
    info = document.get("Factory Info", {})
    check(all(isinstance(info.get(key), str) and info[key] for key in ("Vendor", "URL", "E-Mail"))
          and isinstance(info.get("Flags"), dict), "moduleinfo.json: incomplete Factory Info")
    classes = document.get("Classes", [])
    check([c.get("Category") for c in classes] == ["Audio Module Class", "Component Controller Class"],
          "moduleinfo.json: classes are not a processor and a controller")
    check(all(c.get("Version") == "2.3.0" for c in classes), "moduleinfo.json: class version")


def check_archive(path, expected):
    archive = os.path.basename(path)
    with open(path, "rb") as f:
        raw = f.read()

    check_end_record(archive, raw)

    with zipfile.ZipFile(path) as zf:
        infos = zf.infolist()
        check([i.filename for i in infos] == [name for name, _ in expected],
              f"{archive}: entries {[i.filename for i in infos]}")
        check(zf.comment == b"", f"{archive}: has a comment")
        check(zf.testzip() is None, f"{archive}: CRC mismatch")

        top_level = {i.filename.split("/")[0] for i in infos}
        check(len(top_level) == 1, f"{archive}: top-level entries {sorted(top_level)}")
        check(infos[0].filename.rstrip("/") == top_level.pop(), f"{archive}: first entry is not the item")

        offsets = [i.header_offset for i in infos]
        check(offsets == sorted(offsets), f"{archive}: local headers out of central order")

        for info, (name, mode) in zip(infos, expected):
            is_folder = name.endswith("/")
            where = f"{archive}: {info.filename}"
            check(info.create_system == UNIX, f"{where}: made by system {info.create_system}")
            check(info.create_version == MADE_BY_VERSION, f"{where}: made by version {info.create_version}")
            check(info.extract_version == (10 if is_folder else 20),
                  f"{where}: extract version {info.extract_version}")
            check(info.compress_type == (zipfile.ZIP_STORED if is_folder else zipfile.ZIP_DEFLATED),
                  f"{where}: method {info.compress_type}")
            check(info.external_attr >> 16 == mode, f"{where}: mode {info.external_attr >> 16:o}")
            check(bool(info.external_attr & DOS_FOLDER_BIT) == is_folder, f"{where}: DOS folder bit")
            check(len(info.extra) == 24, f"{where}: central extra field of {len(info.extra)} bytes")
            check(sorted(i for i, _ in extra_fields(info.extra)) == [EXTRA_UT, EXTRA_UX],
                  f"{where}: central extra fields not UT+ux")
            check(info.file_size < 0xFFFFFFFF and info.compress_size < 0xFFFFFFFF, f"{where}: ZIP64 sizes")
            check_local_header(archive, raw, info, is_folder)

            if is_folder:
                check(info.file_size == 0 and info.compress_size == 0, f"{where}: folder with data")
                continue

            data = zf.read(info)
            check(len(data) > 0, f"{where}: empty file")
            if mode & 0o111:
                check_elf(archive, name, data)
            elif name.endswith("moduleinfo.json"):
                check_module_description(data.decode("utf-8"))
            else:
                data.decode("utf-8")


def main():
    archive_dir, table_path = sys.argv[1], sys.argv[2]
    # Nothing here reads the home folder; keep it pointing at a scratch folder anyway.
    with tempfile.TemporaryDirectory() as home:
        os.environ["HOME"] = home
        table = read_table(table_path)
        check(list(table) == ["vst3.zip", "clap.zip", "lv2.zip"], "entry table lists other archives")
        for archive, expected in table.items():
            check_archive(os.path.join(archive_dir, archive), expected)

    for failure in failures:
        print("FAIL:", failure)
    print(f"{len(failures)} failure(s) in {sum(len(v) for v in table.values())} entries")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
