"""Drives the real installer under a private Xvfb server.

Each Session starts its own X server (so tests can run side by side), a fresh
HOME, and a folder of recording stand-ins placed first on PATH for the desktop
programs the installer hands work to (xdg-open, zenity, kdialog).
"""

import os
import shutil
import signal
import subprocess
import tempfile
import time

from Xlib import X, display as xdisplay, protocol


# Palette colours as the screen shows them (RGB).
DARK1 = (0x11, 0x11, 0x11)
LIGHT1 = (0xF5, 0xF5, 0xF5)
LIGHT2 = (0xAA, 0xA6, 0xA6)
HIGHLIGHT1 = (0x86, 0xCF, 0x7A)
HIGHLIGHT2 = (0x00, 0x94, 0xD8)
HIGHLIGHT4 = (0xE0, 0x8A, 0x2A)


def blend(fill, alpha, background=DARK1):
    """The colour a translucent fill leaves on the dark background."""
    return tuple(round(f * alpha + b * (1 - alpha)) for f, b in zip(fill, background))


# Centres of the controls in layout units (the window is 100 by 100 units).
EXTRA = {"EULA": (12, 76), "MANUAL": (12, 81), "WEBSITE": (29, 76), "SUPPORT": (29, 81),
         "SETTINGS": (46, 76), "CHANGES": (46, 81)}
TILE = {"VST3": (20, 35), "CLAP": (67, 35), "LV2": (20, 47)}
INSTALL = (91, 78.5)
CLOSE = (92, 5.5)
CLOSE_CIRCLE = (90, 3.5, 4, 4)  # the circle drawn for a page's close control
EULA_PILL = (4.5, 74.5)  # inside the EULA pill, clear of its caption

# Window pixels of empty background, on the main screen and on every page.
NEUTRAL = (5, 590)


# The sessions whose program is running, woken now and then while a test waits.
_running = []
WAKE_PERIOD = 0.5


def _wait_for(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    next_wake = time.monotonic() + WAKE_PERIOD
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= next_wake:
            for session in list(_running):
                session.wake()
            next_wake += WAKE_PERIOD
        time.sleep(0.05)
    raise TimeoutError("timed out waiting for " + what)


# How long a process the harness started may take to end after SIGTERM before
# it is killed. Ending never fails a test: its checks are done by then.
EXIT_GRACE = 10


def end_process_group(proc, grace=None):
    """Ends a process that leads a process group of its own, and everything else
    in that group: SIGTERM to the group, a wait of at most `grace` seconds
    (EXIT_GRACE unless given) for the leader, then SIGKILL to whatever is left.
    The leader is reaped only after that, so that its group's id cannot have
    passed to another process when the SIGKILL goes out. Never raises."""
    def signal_group(sig):
        try:
            os.killpg(proc.pid, sig)
        except (ProcessLookupError, PermissionError):
            pass

    grace = EXIT_GRACE if grace is None else grace
    if proc.returncode is None and grace > 0:
        signal_group(signal.SIGTERM)
        deadline = time.monotonic() + grace
        while time.monotonic() < deadline and not _has_ended(proc):
            time.sleep(0.05)
    # Also when the leader is gone already: what it started may still run.
    signal_group(signal.SIGKILL)
    proc.wait()
    for stream in (proc.stdin, proc.stdout, proc.stderr):
        if stream:
            stream.close()


def _has_ended(proc):
    """Whether the process has ended, leaving it unreaped."""
    try:
        return os.waitid(os.P_PID, proc.pid, os.WEXITED | os.WNOHANG | os.WNOWAIT) is not None
    except ChildProcessError:
        return True


def _window_name(disp, window):
    """The window's title, whatever text type the program set it in."""
    for atom in ("_NET_WM_NAME", "WM_NAME"):
        prop = window.get_full_property(disp.intern_atom(atom), X.AnyPropertyType)
        if prop is not None and prop.value:
            value = prop.value
            return value.decode("utf-8", "replace") if isinstance(value, bytes) else str(value)
    return None


class XServer:
    def __init__(self, width=1280, height=1024):
        read_fd, write_fd = os.pipe()
        # A group of its own, so that closing ends whatever the command started.
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{width}x{height}x24",
             "-nolisten", "tcp"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)
        self.display = None
        try:
            os.close(write_fd)
            with os.fdopen(read_fd) as f:
                number = f.readline().strip()
            if not number:
                raise RuntimeError("Xvfb did not start")
            self.name = ":" + number
            self.display = xdisplay.Display(self.name)
            # Programs look these atoms up without creating them, as a window
            # manager normally has; make them exist before the installer starts.
            for atom in ("WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "_NET_WM_PING"):
                self.display.intern_atom(atom)
            self.display.sync()
        except BaseException:
            self.close()
            raise

    def close(self):
        """Ends the server, however long it takes to go; never raises."""
        try:
            if self.display is not None:
                self.display.close()
        except Exception:
            pass
        end_process_group(self.proc)


STAND_IN = """#!/bin/sh
# Records how it was called, one argument a line, then a blank line.
{{ for a in "$@"; do printf '%s\\n' "$a"; done; printf '\\n'; }} >> "{log}"
{extra}
"""


class Session:
    """One run of the installer: X server, HOME, stand-ins, the process."""

    def __init__(self, exe=None, home=None, stand_ins=None, width=1280, height=1024):
        self.exe = exe or os.environ["KESTRIX_EXE"]
        self.tmp = tempfile.mkdtemp(prefix="kestrix-e2e-")
        self.home = home or os.path.join(self.tmp, "home")
        os.makedirs(self.home, exist_ok=True)
        self.bin = os.path.join(self.tmp, "bin")
        os.makedirs(self.bin)
        self.logs = {}
        for name, extra in (stand_ins or {"xdg-open": ""}).items():
            self.add_stand_in(name, extra)
        self.proc = None
        self.window = None
        try:
            self.x = XServer(width, height)
        except BaseException:
            shutil.rmtree(self.tmp, ignore_errors=True)
            raise
        _running.append(self)

    # -- stand-ins -------------------------------------------------------
    def add_stand_in(self, name, extra=""):
        log = os.path.join(self.tmp, name + ".log")
        path = os.path.join(self.bin, name)
        with open(path, "w") as f:
            f.write(STAND_IN.format(log=log, extra=extra))
        os.chmod(path, 0o755)
        self.logs[name] = log

    def calls(self, name):
        """The stand-in's calls so far, each a list of arguments."""
        try:
            with open(self.logs[name]) as f:
                text = f.read()
        except FileNotFoundError:
            return []
        return [c.split("\n") for c in text.split("\n\n") if c]

    def wait_for_calls(self, name, count, timeout=20):
        return _wait_for(lambda: len(self.calls(name)) >= count and self.calls(name), timeout,
                         f"{count} call(s) of {name}")

    # -- process ---------------------------------------------------------
    def env(self):
        env = dict(os.environ)
        env["HOME"] = self.home
        env["DISPLAY"] = self.x.name
        env["PATH"] = self.bin + os.pathsep + env.get("PATH", "/usr/bin:/bin")
        env["TMPDIR"] = self.tmp
        env.pop("XDG_CONFIG_HOME", None)
        return env

    def start(self, args=(), prefix=(), timeout=30):
        """Starts the program, through the prefix command if one is given. It
        leads a process group of its own, with the programs it starts."""
        self.proc = subprocess.Popen([*prefix, self.exe, *args], env=self.env(), cwd=self.tmp,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     start_new_session=True)
        self.window = _wait_for(self._find_window, timeout, "the main window")
        self.wait_until_painted(timeout)
        return self

    def _find_window(self):
        root = self.x.display.screen().root
        for w in root.query_tree().children:
            try:
                attrs = w.get_attributes()
                name = _window_name(self.x.display, w)
            except Exception:
                continue
            if attrs.map_state == X.IsViewable and name == "tq_installer":
                return w
        return None

    def other_windows(self):
        """Viewable top-level windows besides the main one (menus, dialogs)."""
        root = self.x.display.screen().root
        found = []
        for w in root.query_tree().children:
            try:
                if w.id != self.window.id and w.get_attributes().map_state == X.IsViewable:
                    g = w.get_geometry()
                    if g.width > 1 and g.height > 1:
                        found.append(w)
            except Exception:
                continue
        return found

    def unit(self):
        """The layout unit: 1% of the window's width, in pixels."""
        return self.geometry()[2] / 100.0

    def wait_until_painted(self, timeout=30):
        # The window is painted once its top bar shows the highlight colour.
        _wait_for(lambda: self.pixel(3, 2) == HIGHLIGHT2, timeout, "the first paint")

    def geometry(self):
        """(x, y, width, height) of the window on the screen."""
        try:
            g = self.window.get_geometry()
            t = self.window.translate_coords(self.x.display.screen().root, 0, 0)
        except Exception:
            # The framework may replace its native window while it starts up.
            self.window = _wait_for(self._find_window, 10, "the main window")
            g = self.window.get_geometry()
            t = self.window.translate_coords(self.x.display.screen().root, 0, 0)
        return (-t.x, -t.y, g.width, g.height)

    def close(self, timeout=30):
        """Asks the window to close, as a window manager's close button does."""
        atoms = self.x.display
        wm_protocols = atoms.intern_atom("WM_PROTOCOLS")
        wm_delete = atoms.intern_atom("WM_DELETE_WINDOW")
        event = protocol.event.ClientMessage(window=self.window, client_type=wm_protocols,
                                             data=(32, [wm_delete, X.CurrentTime, 0, 0, 0]))
        self.window.send_event(event)
        atoms.flush()
        _wait_for(lambda: self.proc.poll() is not None, timeout, "the program to end")
        return self.proc.returncode

    def wake(self):
        """Sends the window an event that the program ignores. JUCE 7 handles X events
        only when its connection turns readable, so events that one of its own Xlib
        calls (a paint's sync, a pointer query) has already read wait for the next
        one: a click or a close request then does nothing until the pointer moves,
        which it never does by itself here."""
        if self.window is None or self.proc is None or self.proc.poll() is not None:
            return
        try:
            event = protocol.event.ClientMessage(window=self.window,
                                                 client_type=self.x.display.intern_atom("KESTRIX_TEST_WAKE"),
                                                 data=(32, [0, 0, 0, 0, 0]))
            self.window.send_event(event)
            self.x.display.flush()
        except Exception:
            pass  # the window is being replaced or gone: nothing waits on it

    def interrupt(self, timeout=30):
        self.proc.send_signal(signal.SIGINT)
        return self.proc.wait(timeout=timeout)

    def output(self):
        if self.proc and self.proc.stdout:
            return self.proc.stdout.read().decode(errors="replace")
        return ""

    def finish(self):
        """Ends the program with everything it started, then the X server, and
        removes the session's folder. Never raises, so a test fails only on
        what it checks."""
        if self in _running:
            _running.remove(self)
        try:
            if self.proc:
                # The test is done with it: no grace.
                end_process_group(self.proc, grace=0)
        finally:
            try:
                self.x.close()
            finally:
                shutil.rmtree(self.tmp, ignore_errors=True)

    # -- input -----------------------------------------------------------
    def xdotool(self, *args):
        subprocess.run(["xdotool", *map(str, args)], env=self.env(), check=True,
                       stdout=subprocess.DEVNULL)

    def move(self, x, y):
        """Moves the pointer to (x, y) in window pixels."""
        wx, wy, _, _ = self.geometry()
        self.xdotool("mousemove", "--sync", wx + int(x), wy + int(y))

    def click(self, x, y, button=1):
        self.move(x, y)
        time.sleep(0.05)
        self.xdotool("click", button)
        time.sleep(0.15)

    def press(self, x, y, button=1):
        """Holds a mouse button down at (x, y) until release() is called."""
        self.move(x, y)
        time.sleep(0.05)
        self.xdotool("mousedown", button)
        time.sleep(0.15)

    def release(self, button=1):
        self.xdotool("mouseup", button)
        time.sleep(0.15)

    def click_unit(self, ux, uy, button=1):
        """Clicks at a point given in layout units (1% of the window width)."""
        unit = self.geometry()[2] / 100.0
        self.click(ux * unit, uy * unit, button)

    def key_down(self, key):
        self.xdotool("keydown", key)
        time.sleep(0.1)

    def key_up(self, key):
        self.xdotool("keyup", key)
        time.sleep(0.1)

    def hover_and_leave(self, at, hovered, at_rest):
        """Moves the pointer onto a control and back to empty background, waiting for
        the control's look to follow each time. The window handles its input in
        order, so all input sent before has been handled once this returns."""
        self.move(*at)
        _wait_for(hovered, 20, "the hovered look")
        self.move(*NEUTRAL)
        _wait_for(at_rest, 20, "the look at rest")

    def flush_input_on_page(self):
        """hover_and_leave on the close control of the page that is shown."""
        u = self.unit()
        circle = tuple(v * u for v in CLOSE_CIRCLE)
        self.hover_and_leave((CLOSE[0] * u, CLOSE[1] * u), lambda: self.brightest(*circle) > 150,
                             lambda: self.brightest(*circle) < 120)

    def flush_input_on_main_screen(self):
        """hover_and_leave on the EULA pill of the main screen."""
        u = self.unit()
        probe = (EULA_PILL[0] * u, EULA_PILL[1] * u)

        def shows(rgb):
            return lambda: all(abs(a - b) <= 3 for a, b in zip(self.pixel(*probe) or (0, 0, 0), rgb))

        self.hover_and_leave((EXTRA["EULA"][0] * u, EXTRA["EULA"][1] * u), shows(blend(LIGHT2, 0.75)),
                             shows(blend(LIGHT2, 0.5)))

    def keys(self, *names):
        """Types keys (xdotool names such as "Tab" or "shift+Tab") to the focused window."""
        self.xdotool("key", "--delay", "30", *names)

    def wheel(self, x, y, clicks, down=True):
        self.move(x, y)
        for _ in range(clicks):
            self.xdotool("click", 5 if down else 4)
        time.sleep(0.2)

    # -- output ----------------------------------------------------------
    def pixel(self, x, y):
        """RGB of the window's pixel (x, y), read from the X server."""
        if self.window is None:
            return None
        try:
            wx, wy, _, _ = self.geometry()
            root = self.x.display.screen().root
            img = root.get_image(wx + int(x), wy + int(y), 1, 1, X.ZPixmap, 0xFFFFFFFF)
        except Exception:
            return None
        b, g, r = img.data[0], img.data[1], img.data[2]
        return (r, g, b)

    def region(self, x, y, w, h):
        """The raw pixels of a window area, for comparing two moments."""
        wx, wy, _, _ = self.geometry()
        root = self.x.display.screen().root
        return bytes(root.get_image(wx + int(x), wy + int(y), int(w), int(h), X.ZPixmap, 0xFFFFFFFF).data)

    def settled_region(self, x, y, w, h, timeout=10):
        """The area's pixels once two readings 100 ms apart agree (a repaint is done)."""
        previous = self.region(x, y, w, h)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            time.sleep(0.1)
            current = self.region(x, y, w, h)
            if current == previous:
                return current
            previous = current
        raise TimeoutError("the area kept changing")

    def brightest(self, x, y, w, h):
        """The highest colour channel value in an area."""
        data = self.region(x, y, w, h)
        return max(max(data[i], data[i + 1], data[i + 2]) for i in range(0, len(data), 4))

    def has_ink(self, x, y, w, h, threshold=60):
        """Whether anything brighter than the dark background shows in an area."""
        data = self.region(x, y, w, h)
        return any(max(data[i], data[i + 1], data[i + 2]) > threshold for i in range(0, len(data), 4))

    def wait_for_pixel(self, x, y, rgb, timeout=20, tolerance=3):
        def close_enough():
            p = self.pixel(x, y)
            return p is not None and all(abs(a - b) <= tolerance for a, b in zip(p, rgb))
        return _wait_for(close_enough, timeout, f"pixel ({x}, {y}) to become {rgb}, is {self.pixel(x, y)}")

    def screenshot(self, path):
        """Saves the window's area as a PNG for people to look at."""
        wx, wy, w, h = self.geometry()
        subprocess.run(["import", "-window", "root", "-crop", f"{w}x{h}+{wx}+{wy}", "+repage", path],
                       env=self.env(), check=True)
        return path


def tree(folder):
    """Everything below a folder: each path with its kind, size and modification time."""
    found = {}
    for parent, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(parent, name)
            st = os.lstat(path)
            found[os.path.relpath(path, folder)] = (st.st_mode, st.st_size, st.st_mtime_ns)
    return found


def alike(a, b, tolerance=3):
    """Whether two readings of one area show the same picture: every channel of
    every pixel within a few levels. The anti-aliasing of a glyph can differ by a
    level from one paint of the same text to the next."""
    return a == b or (len(a) == len(b) and all(abs(x - y) <= tolerance for x, y in zip(a, b)))


def artefact_dir():
    """Where tests keep their screenshots: beside the build, kept after the run."""
    path = os.environ.get("KESTRIX_ARTEFACTS") or os.path.join(tempfile.gettempdir(), "kestrix-artefacts")
    os.makedirs(path, exist_ok=True)
    return path
