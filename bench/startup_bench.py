#!/usr/bin/python3
"""Start-up of the installer against a minimal window of the same framework.

Each run starts the program with a fresh HOME on a private Xvfb server and
measures from just before exec to the first frame: the moment the window shows
the top-bar colour at (3, 2). The X DAMAGE extension reports every drawing into
the program's windows, so the probe reads the pixel right after each one instead
of polling. The two programs alternate; the first run of each only warms the
caches and is not counted.

After the first frame it reads the installer's resident memory, and where the
embedded resources lie: the executable's read-only data holds them, and only the
pages that start-up touched are resident, shared with the file, not copied.

Prints figures only; it judges nothing. Lines starting with "FIGURE" are for
bench/run-benchmarks.
"""

import argparse
import os
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

from Xlib import X
from Xlib.ext import damage

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from kestrix_e2e import XServer  # noqa: E402  (the tests' own private X server)

TOP_BAR = (0x00, 0x94, 0xD8)
PROBE = (3, 2)


def figure(name, value, unit=""):
    print(f"FIGURE\t{name}\t{value:.6g}\t{unit}", flush=True)


class FirstFrameProbe:
    """Watches one X server for a new top-level window showing the top bar."""

    def __init__(self, server):
        self.disp = server.display
        self.disp.set_error_handler(lambda *args: None)  # windows may vanish while being watched
        if not self.disp.has_extension("DAMAGE"):
            raise RuntimeError("the X server has no DAMAGE extension")
        self.disp.damage_query_version()
        self.damage_notify = self.disp.extension_event.DamageNotify
        self.root = self.disp.screen().root
        self.root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self.disp.sync()
        self.watched = {}

    def _drain(self):
        while self.disp.pending_events():
            self.disp.next_event()

    def _shows_top_bar(self, window):
        try:
            img = window.get_image(PROBE[0], PROBE[1], 1, 1, X.ZPixmap, 0xFFFFFFFF)
        except Exception:
            return False
        b, g, r = img.data[0], img.data[1], img.data[2]
        return (r, g, b) == TOP_BAR

    def run(self, argv, env, cwd, timeout):
        """Starts the program; returns (process, seconds to map, seconds to first frame)."""
        self._drain()
        self.watched.clear()
        start = time.monotonic()
        proc = subprocess.Popen(argv, env=env, cwd=cwd, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        mapped = None
        deadline = start + timeout
        fd = self.disp.fileno()
        while True:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                proc.kill()
                proc.wait()
                raise TimeoutError(f"no first frame from {argv[0]} within {timeout} s")
            if not self.disp.pending_events():
                select.select([fd], [], [], min(remaining, 0.05))
                if proc.poll() is not None:
                    raise RuntimeError(f"{argv[0]} exited with {proc.returncode} before its first frame")
                continue
            event = self.disp.next_event()
            if event.type == X.CreateNotify and event.parent.id == self.root.id:
                window = event.window
                # Every drawing into it is reported from now on.
                self.watched[window.id] = (window, window.damage_create(damage.DamageReportRawRectangles))
                self.disp.flush()
            elif event.type == X.MapNotify and event.window.id in self.watched:
                if mapped is None:
                    mapped = time.monotonic() - start
                if self._shows_top_bar(event.window):
                    return proc, mapped, time.monotonic() - start
            elif event.type == self.damage_notify and event.drawable.id in self.watched:
                if self._shows_top_bar(self.watched[event.drawable.id][0]):
                    return proc, mapped, time.monotonic() - start

    def forget(self):
        for _, dmg in self.watched.values():
            try:
                self.disp.damage_destroy(dmg)
            except Exception:
                pass
        self.watched.clear()
        self.disp.sync()


def kb_to_mb(kb):
    """The kernel's kB (KiB) in the MB (10^6 bytes) every figure here uses."""
    return kb * 1024 / 1e6


def status_kb(pid):
    """VmRSS, RssAnon, RssFile and RssShmem of a process, in kB."""
    fields = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("VmRSS", "RssAnon", "RssFile", "RssShmem"):
                fields[key] = int(value.split()[0])
    return fields


def executable_mappings(pid, exe):
    """The mappings of the executable file: (permissions, offset, size kB, Rss kB, Anonymous kB)."""
    real = os.path.realpath(exe)
    found, current = [], None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            parts = line.split()
            if "-" in parts[0] and len(parts) >= 5 and ":" not in parts[0]:
                current = None
                if len(parts) >= 6 and os.path.realpath(parts[5]) == real:
                    current = {"perms": parts[1], "offset": int(parts[2], 16)}
                    found.append(current)
            elif current is not None and parts[0] in ("Size:", "Rss:", "Anonymous:"):
                current[parts[0][:-1]] = int(parts[1])
    return found


def rodata_section(exe):
    """(file offset, size) of the executable's .rodata section."""
    out = subprocess.run(["readelf", "-SW", exe], check=True, capture_output=True, text=True).stdout
    for line in out.splitlines():
        if " .rodata " in line + " ":
            fields = line.split("]", 1)[1].split()
            # Name Type Address Off Size ...
            return int(fields[3], 16), int(fields[4], 16)
    raise RuntimeError("no .rodata in " + exe)


def embedded_resources(exe):
    """(count, bytes, sections) of the resource table's data arrays in the executable."""
    out = subprocess.run(["nm", "-S", "--defined-only", exe], check=True, capture_output=True,
                         text=True).stdout
    count, total, kinds = 0, 0, set()
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 4 and "temp_binary_data_" in parts[3]:
            count += 1
            total += int(parts[1], 16)
            kinds.add(parts[2])
    return count, total, kinds


def one_run(probe, exe, server, timeout, extra_env=None):
    home = tempfile.mkdtemp(prefix="kestrix-startup-home-")
    env = dict(os.environ)
    env.update(extra_env or {})
    env.update(HOME=home, DISPLAY=server.name)
    env.pop("XDG_CONFIG_HOME", None)
    try:
        proc, mapped, first_frame = probe.run([exe], env, home, timeout)
        try:
            time.sleep(0.3)  # let start-up's last allocations settle
            memory = status_kb(proc.pid)
            mappings = executable_mappings(proc.pid, exe)
        finally:
            proc.send_signal(signal.SIGKILL)
            proc.wait()
            probe.forget()
        return first_frame, mapped, memory, mappings
    finally:
        shutil.rmtree(home, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--installer", required=True)
    parser.add_argument("--minimal", required=True)
    parser.add_argument("--runs", type=int, default=21)
    parser.add_argument("--quick", action="store_true", help="3 runs each")
    parser.add_argument("--timeout", type=float, default=30.0)
    parser.add_argument("--installer-env", action="append", default=[], metavar="KEY=VALUE",
                        help="extra environment for the installer's runs only, to try out a start-up change")
    args = parser.parse_args()
    installer_env = dict(item.split("=", 1) for item in args.installer_env)
    runs = 3 if args.quick else max(1, args.runs)

    server = XServer(1280, 1024)
    try:
        probe = FirstFrameProbe(server)
        programs = {"installer": args.installer, "minimal": args.minimal}
        envs = {"installer": installer_env, "minimal": {}}
        for name, exe in programs.items():
            one_run(probe, exe, server, args.timeout, envs[name])  # warms the page cache and font caches

        frames = {name: [] for name in programs}
        maps = {name: [] for name in programs}
        memory = {name: [] for name in programs}
        installer_mappings = None
        print(f"{'run':>4} {'installer ms':>13} {'minimal ms':>11}")
        for i in range(runs):
            order = list(programs) if i % 2 == 0 else list(reversed(programs))
            for name in order:
                first_frame, mapped, mem, mappings = one_run(probe, programs[name], server, args.timeout,
                                                              envs[name])
                frames[name].append(first_frame)
                maps[name].append(mapped if mapped is not None else first_frame)
                memory[name].append(mem)
                if name == "installer":
                    installer_mappings = mappings
            print(f"{i + 1:>4} {frames['installer'][-1] * 1e3:>13.1f} {frames['minimal'][-1] * 1e3:>11.1f}",
                  flush=True)
    finally:
        server.close()

    def median_ms(values):
        return statistics.median(values) * 1e3

    def median_mem(name, key):
        return kb_to_mb(statistics.median(m.get(key, 0) for m in memory[name]))

    inst, mini = median_ms(frames["installer"]), median_ms(frames["minimal"])
    if installer_env:
        print("\ninstaller runs with " + " ".join(f"{k}={v}" for k, v in installer_env.items()))
    print(f"\nmedian of {runs} runs, exec to first frame: installer {inst:.1f} ms, minimal {mini:.1f} ms,"
          f" ratio {inst / mini:.2f}")
    print(f"  window mapped after: installer {median_ms(maps['installer']):.1f} ms,"
          f" minimal {median_ms(maps['minimal']):.1f} ms")
    for name in programs:
        print(f"  {name} after start-up: VmRSS {median_mem(name, 'VmRSS'):.1f} MB"
              f" (anonymous {median_mem(name, 'RssAnon'):.1f}, file {median_mem(name, 'RssFile'):.1f},"
              f" shared memory {median_mem(name, 'RssShmem'):.1f})")

    exe = args.installer
    exe_size = os.path.getsize(exe)
    ro_offset, ro_size = rodata_section(exe)
    res_count, res_bytes, res_kinds = embedded_resources(exe)
    print(f"  installer executable {exe_size / 1e6:.2f} MB; .rodata {ro_size / 1e6:.2f} MB;"
          f" {res_count} embedded resources, {res_bytes / 1e6:.2f} MB, symbol kinds {sorted(res_kinds)}"
          " (r = read-only data)")
    rodata_resident = None
    for m in installer_mappings or []:
        size_bytes = m.get("Size", 0) * 1024
        holds_rodata = m["offset"] <= ro_offset < m["offset"] + size_bytes
        print(f"    mapping {m['perms']} offset {m['offset']:#x}: size {kb_to_mb(m.get('Size', 0)):.2f} MB,"
              f" resident {kb_to_mb(m.get('Rss', 0)):.2f} MB, anonymous (copied) {kb_to_mb(m.get('Anonymous', 0)):.2f} MB"
              + ("   <- holds .rodata" if holds_rodata else ""))
        if holds_rodata:
            rodata_resident = m

    figure("startup.installer_ms", inst, "ms")
    figure("startup.minimal_ms", mini, "ms")
    figure("startup.ratio", inst / mini, "x")
    figure("startup.installer_rss_mb", median_mem("installer", "VmRSS"), "MB")
    figure("startup.minimal_rss_mb", median_mem("minimal", "VmRSS"), "MB")
    figure("startup.installer_anon_mb", median_mem("installer", "RssAnon"), "MB")
    figure("startup.minimal_anon_mb", median_mem("minimal", "RssAnon"), "MB")
    figure("startup.rodata_mb", ro_size / 1e6, "MB")
    figure("startup.resources_mb", res_bytes / 1e6, "MB")
    figure("startup.resources_readonly", 1.0 if res_kinds <= {"r", "R"} and res_count > 0 else 0.0, "")
    if rodata_resident is not None:
        figure("startup.rodata_resident_mb", kb_to_mb(rodata_resident.get("Rss", 0)), "MB")
        figure("startup.rodata_copied_mb", kb_to_mb(rodata_resident.get("Anonymous", 0)), "MB")


if __name__ == "__main__":
    main()
