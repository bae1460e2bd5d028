#!/usr/bin/env python3
"""Unpacks the LV2 archive into a scratch folder and asks lilv's own tools about it:
lv2ls must list exactly the plug-in's https URI, and lv2info must describe it from
the unpacked bundle, with its binary, its UI and its stereo audio ports.

    check_lv2_bundle.py LV2_ZIP URI
"""

import os
import re
import subprocess
import sys
import tempfile
import zipfile

LV2_CORE = "http://lv2plug.in/ns/lv2core#"
LV2_UI = "http://lv2plug.in/ns/extensions/ui#"

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


def run(args, env):
    result = subprocess.run(args, env=env, capture_output=True, text=True, timeout=120)
    check(result.returncode == 0, f"{args[0]} exited with {result.returncode}: {result.stderr.strip()}")
    # lilv reports unreadable or inconsistent data on stderr while still succeeding.
    check(result.stderr.strip() == "", f"{args[0]} complained: {result.stderr.strip()}")
    return result.stdout


LABEL = re.compile(r"^\s*([A-Z][A-Za-z ]*):(.*)$")


def field(info, label):
    """The values of one "Label: value" field of lv2info, continuation lines included."""
    values = []
    current = None
    for line in info.splitlines():
        match = LABEL.match(line)
        if match:
            current = match.group(1)
            line = match.group(2)
        elif not line.strip():
            current = None
        if current == label and line.strip():
            values.append(line.strip())
    return values


def main():
    archive, uri = sys.argv[1], sys.argv[2]
    check(uri.startswith("https://"), f"URI {uri} is not an https address")

    with tempfile.TemporaryDirectory() as scratch:
        home = os.path.join(scratch, "home")
        plugins = os.path.join(scratch, "lv2")
        os.makedirs(home)
        with zipfile.ZipFile(archive) as zf:
            zf.extractall(plugins)
        bundle = os.path.join(plugins, "Morvelle2.lv2")

        env = dict(os.environ, HOME=home, LV2_PATH=plugins)

        listed = run(["lv2ls"], env).split()
        check(listed == [uri], f"lv2ls lists {listed}, expected only {uri}")

        info = run(["lv2info", uri], env)
        header, *ports = re.split(r"\n\s*Port \d+:\n", info)
        check(header.splitlines()[0].strip() == uri, "lv2info does not start with the URI")
        check(field(header, "Name") == ["Morvelle2"], f"name {field(header, 'Name')}")
        check(field(header, "Author") == ["Tovrane"], f"author {field(header, 'Author')}")
        check(field(header, "Bundle")[:1] == [f"file://{bundle}/"], f"bundle {field(header, 'Bundle')}")
        check(field(header, "Binary")[:1] == [f"file://{bundle}/libMorvelle2.so"],
              f"binary {field(header, 'Binary')}")
        check(f"{uri}:UI" in header and field(header, "Class")[-1:] == [f"{LV2_UI}X11UI"],
              f"UI classes {field(header, 'Class')}")
        data = field(header, "Data URIs")
        check(sorted(data) == sorted(f"file://{bundle}/{name}" for name in ("dsp.ttl", "manifest.ttl")),
              f"data files {data}")

        audio = [set(field(port, "Type")) for port in ports if f"{LV2_CORE}AudioPort" in field(port, "Type")]
        inputs = sum(f"{LV2_CORE}InputPort" in types for types in audio)
        outputs = sum(f"{LV2_CORE}OutputPort" in types for types in audio)
        check((inputs, outputs) == (2, 2), f"{inputs} audio inputs and {outputs} outputs")

    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
