"""The installer end to end: the real executable under Xvfb, driven by xdotool."""

import os
import subprocess
import unittest

import kestrix_e2e
from kestrix_e2e import DARK1, EXTRA, HIGHLIGHT2, HIGHLIGHT4, INSTALL, LIGHT2, TILE, blend



NOT_INSTALLED = blend(LIGHT2, 0.35)
NOT_INSTALLED_HOVER = blend(LIGHT2, 0.5)
INSTALLED = blend(HIGHLIGHT2, 0.9)
INSTALLED_HOVER = HIGHLIGHT2

# A point inside each tile that no text or icon covers, in units.
TILE_PROBE = {"VST3": (46.5, 30.8), "CLAP": (93.5, 30.8), "LV2": (46.5, 42.8)}

ITEMS = {"VST3": ".vst3/Morvelle2.vst3", "CLAP": ".clap/Morvelle2.clap", "LV2": ".lv2/Morvelle2.lv2"}

SELECT_ALL = (86.5, 24.5)
CAPTION = (504, 503, 84, 25)  # pixels at unit 6: the install caption, below its pill, above the help line


def can_mount_in_namespace(folder):
    """Whether a process may mount a tmpfs in a mount namespace of its own."""
    return subprocess.run(["unshare", "-m", "--propagation", "private", "mount", "-t", "tmpfs",
                           "-o", "size=64k", "tmpfs", folder],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


def ink_box(pixels, width, x0, y0, threshold=60):
    """(left, top, right, bottom) of the pixels brighter than the background, or None."""
    points = [(i // 4 % width, i // 4 // width) for i in range(0, len(pixels), 4)
              if max(pixels[i:i + 3]) > threshold]
    if not points:
        return None
    xs, ys = [p[0] for p in points], [p[1] for p in points]
    return (x0 + min(xs), y0 + min(ys), x0 + max(xs), y0 + max(ys))


class MainScreenEndToEnd(unittest.TestCase):
    def setUp(self):
        self.home = kestrix_e2e.tempfile.mkdtemp(prefix="kestrix-home-")
        self.sessions = []
        self.shots = kestrix_e2e.artefact_dir()

    def tearDown(self):
        for s in self.sessions:
            s.finish()
        kestrix_e2e.shutil.rmtree(self.home, ignore_errors=True)

    def launch(self):
        s = kestrix_e2e.Session(home=self.home)
        self.sessions.append(s)
        return s.start()

    def tile_colour(self, s, name):
        unit = s.geometry()[2] / 100.0
        x, y = TILE_PROBE[name]
        return s.pixel(x * unit, y * unit)

    def assertTile(self, s, name, rgb):
        unit = s.geometry()[2] / 100.0
        x, y = TILE_PROBE[name]
        s.wait_for_pixel(x * unit, y * unit, rgb)

    def test_install_restart_and_uninstall(self):
        s = self.launch()
        self.assertEqual(s.geometry()[2:], (600, 600))
        for name in ("VST3", "CLAP", "LV2"):
            self.assertTile(s, name, NOT_INSTALLED)
        s.settled_region(0, 0, 600, 600)
        s.screenshot(os.path.join(self.shots, "main-fresh.png"))

        s.click_unit(*TILE["VST3"])
        s.click_unit(*TILE["CLAP"])
        s.click_unit(*INSTALL)

        # The success view replaces the tiles; the real plug-ins are on disk.
        s.wait_for_pixel(46.5 * 6, 30.8 * 6, DARK1)
        s.settled_region(0, 0, 600, 600)
        s.screenshot(os.path.join(self.shots, "main-success.png"))
        vst3 = os.path.join(self.home, ITEMS["VST3"])
        self.assertTrue(os.path.isfile(os.path.join(vst3, "Contents/x86_64-linux/Morvelle2.so")))
        self.assertTrue(os.path.isfile(os.path.join(vst3, "Contents/Resources/moduleinfo.json")))
        self.assertTrue(os.path.isfile(os.path.join(self.home, ITEMS["CLAP"])))
        self.assertFalse(os.path.exists(os.path.join(self.home, ITEMS["LV2"])))
        self.assertEqual(s.close(), 0)

        # A new start reads the disk: two tiles installed and selected.
        s = self.launch()
        self.assertTile(s, "VST3", INSTALLED)
        self.assertTile(s, "CLAP", INSTALLED)
        self.assertTile(s, "LV2", NOT_INSTALLED)
        s.settled_region(0, 0, 600, 600)
        s.screenshot(os.path.join(self.shots, "main-installed.png"))

        # Shift-click INSTALL removes the selected items and keeps their folders.
        s.move(*(v * 6 for v in INSTALL))
        s.key_down("shift")
        s.click_unit(*INSTALL)
        s.key_up("shift")
        s.wait_for_pixel(46.5 * 6, 30.8 * 6, DARK1)
        self.assertFalse(os.path.exists(vst3))
        self.assertFalse(os.path.exists(os.path.join(self.home, ITEMS["CLAP"])))
        self.assertTrue(os.path.isdir(os.path.join(self.home, ".vst3")))
        self.assertTrue(os.path.isdir(os.path.join(self.home, ".clap")))
        self.assertEqual(s.interrupt(), 0)

    def test_hovered_tile_brightens(self):
        s = self.launch()
        s.move(*(v * 6 for v in TILE["LV2"]))
        self.assertTile(s, "LV2", NOT_INSTALLED_HOVER)
        s.move(5, 590)
        self.assertTile(s, "LV2", NOT_INSTALLED)

    def test_help_line_follows_the_pointer(self):
        s = self.launch()
        status = (24, 540, 552, 18)
        version_text = s.settled_region(*status)
        self.assertTrue(s.has_ink(*status))  # "1.3.0"

        # SELECT ALL leaves the line as it is. Shift, pressed after the pointer is
        # over it, shows once the window has handled the pointer.
        s.move(*(v * 6 for v in SELECT_ALL))
        install_caption = s.settled_region(*CAPTION)
        s.key_down("shift")
        kestrix_e2e._wait_for(lambda: s.region(*CAPTION) != install_caption, 15, "the UNINSTALL caption")
        self.assertEqual(s.region(*status), version_text)
        s.key_up("shift")
        kestrix_e2e._wait_for(lambda: s.region(*CAPTION) == install_caption, 15, "the INSTALL caption")

        s.move(*(v * 6 for v in EXTRA["EULA"]))
        kestrix_e2e._wait_for(lambda: s.region(*status) != version_text, 15, "the EULA help text")
        eula_text = s.settled_region(*status)
        self.assertTrue(s.has_ink(*status))

        s.move(5, 590)
        kestrix_e2e._wait_for(lambda: not s.has_ink(*status), 15, "the help line to empty")

        # INSTALL shows the same text with and without Shift.
        s.move(*(v * 6 for v in INSTALL))
        kestrix_e2e._wait_for(lambda: s.has_ink(*status), 15, "the INSTALL help text")
        install_text = s.settled_region(*status)
        self.assertNotEqual(install_text, eula_text)
        s.key_down("shift")
        s.move(5, 590)
        kestrix_e2e._wait_for(lambda: not s.has_ink(*status), 15, "the help line to empty")
        s.move(*(v * 6 for v in INSTALL))
        kestrix_e2e._wait_for(lambda: s.has_ink(*status), 15, "the INSTALL help text")
        self.assertEqual(s.settled_region(*status), install_text)
        s.key_up("shift")

    def test_uninstall_caption_is_whole(self):
        # With Shift held, the caption under the install control reads UNINSTALL to
        # its last letter: the two L's stand upright at its right end, where a cut
        # caption would end in the low dots of an ellipsis.
        s = self.launch()
        caption = CAPTION
        install_caption = s.settled_region(*caption)
        s.move(300, 380)
        s.key_down("shift")
        kestrix_e2e._wait_for(lambda: s.region(*caption) != install_caption, 15, "the UNINSTALL caption")
        pixels = s.settled_region(*caption)
        s.screenshot(os.path.join(self.shots, "main-uninstall-caption.png"))
        s.key_up("shift")

        x0, y0, w, h = caption
        ink = [[max(pixels[(r * w + c) * 4:(r * w + c) * 4 + 3]) > 60 for c in range(w)] for r in range(h)]
        rows = [r for r in range(h) if any(ink[r])]
        cols = [c for c in range(w) if any(ink[r][c] for r in range(h))]
        left, right, top, bottom = x0 + cols[0], x0 + cols[-1], rows[0], rows[-1]

        # The caption nearly fills the 60-pixel box from x 516, centred.
        self.assertLessEqual(left, 516 + 4)
        self.assertGreaterEqual(right, 576 - 4)

        # Upright strokes: columns inked over nearly the whole cap height.
        strokes = []
        for c in range(w):
            if sum(ink[r][c] for r in range(top, bottom + 1)) >= 0.8 * (bottom - top + 1):
                if strokes and strokes[-1][1] == x0 + c - 1:
                    strokes[-1][1] = x0 + c
                else:
                    strokes.append([x0 + c, x0 + c])
        last_two = [st for st in strokes if st[0] >= right - 15]
        self.assertEqual(len(last_two), 2, f"strokes {strokes}, caption from {left} to {right}")
        self.assertGreaterEqual(last_two[-1][1], right - 8)

    def test_shift_released_in_another_window_no_longer_uninstalls(self):
        # Shift goes down over the window, the pointer leaves it, and Shift comes up
        # where another window has the keys: the release is never reported to this
        # one. Back over the window the caption reads INSTALL again, and a plain
        # click installs over the item instead of removing it.
        clap = os.path.join(self.home, ITEMS["CLAP"])
        os.makedirs(os.path.dirname(clap))
        with open(clap, "w") as f:
            f.write("an older CLAP")

        s = self.launch()
        install_caption = s.settled_region(*CAPTION)
        s.move(300, 380)
        s.key_down("shift")
        kestrix_e2e._wait_for(lambda: s.region(*CAPTION) != install_caption, 15, "the UNINSTALL caption")

        s.move(700, 300)  # beside the window
        s.key_up("shift")
        s.move(300, 380)
        kestrix_e2e._wait_for(lambda: s.region(*CAPTION) == install_caption, 15, "the INSTALL caption")

        s.click_unit(*INSTALL)
        s.wait_for_pixel(46.5 * 6, 30.8 * 6, DARK1)
        self.assertTrue(os.path.isfile(clap))
        self.assertGreater(os.path.getsize(clap), len("an older CLAP"))
        self.assertEqual(s.close(), 0)

    def test_a_failed_run_shows_no_green(self):
        # VST3: a file where its install folder must be. CLAP: a full folder, a small
        # tmpfs filled up in the program's own mount namespace (or, where none can
        # be made, a file as well). LV2 installs.
        with open(os.path.join(self.home, ".vst3"), "w") as f:
            f.write("not a folder")
        clap = os.path.join(self.home, ".clap")
        os.makedirs(clap)
        if can_mount_in_namespace(clap):
            prefix = ["unshare", "-m", "--propagation", "private", "sh", "-c",
                      'mount -t tmpfs -o size=64k tmpfs "$0" || exit 1\n'
                      'cat /dev/zero > "$0/filler" 2>/dev/null\n'
                      'exec "$@"', clap]
            clap_error = "could not write " + clap + "/Morvelle2.clap: No space left on device"
        else:
            os.rmdir(clap)
            with open(clap, "w") as f:
                f.write("not a folder")
            prefix = []
            clap_error = "could not create install folder " + clap + ": Not a directory"

        s = kestrix_e2e.Session(home=self.home)
        self.sessions.append(s)
        s.start(prefix=prefix)
        s.click_unit(*SELECT_ALL)
        s.click_unit(*INSTALL)
        s.wait_for_pixel(46.5 * 6, 30.8 * 6, DARK1)

        # The success box: the icon and "FAILED" in the warning colour, nothing green.
        box = (24, 168, 552, 228)
        pixels = s.settled_region(*box)
        s.screenshot(os.path.join(self.shots, "main-failed.png"))
        colours = {tuple(pixels[i + 2:i - 1 if i else None:-1]) for i in range(0, len(pixels), 4)}
        self.assertFalse([c for c in colours if c[1] - max(c[0], c[2]) > 30], "green in the success box")
        self.assertIn(HIGHLIGHT4, colours)

        # The help line: one line, centred, well clear of the line's ends (nothing
        # squeezed or cut).
        line = (24, 540, 552, 18)
        left, _, right, _ = ink_box(s.settled_region(*line), line[2], line[0], line[1])
        self.assertLess(abs((left - 24) - (576 - 1 - right)), 4, (left, right))
        self.assertGreater(left, 24 + 20)

        self.assertTrue(os.path.isdir(os.path.join(self.home, ITEMS["LV2"])))
        self.assertEqual(s.close(), 0)
        errors = s.output()
        self.assertIn("tq_installer: VST3 was not installed: could not create install folder "
                      + os.path.join(self.home, ".vst3") + ": Not a directory\n", errors)
        self.assertIn("tq_installer: CLAP was not installed: " + clap_error + "\n", errors)

    def test_links_go_to_the_desktop_opener(self):
        s = self.launch()
        s.click_unit(*EXTRA["WEBSITE"])
        s.click_unit(*EXTRA["MANUAL"])
        calls = s.wait_for_calls("xdg-open", 2)
        self.assertEqual(calls[0], ["https://www.tovrane.example.com/products/morvelle2"])
        self.assertEqual(calls[1], ["https://downloads.tovrane.example.com/manuals/Morvelle2-Manual.pdf"])
        self.assertEqual(s.close(), 0)

    def test_arguments_change_nothing(self):
        s = kestrix_e2e.Session(home=self.home)
        self.sessions.append(s)
        s.start(args=["--install", "-v", "x"])
        self.assertEqual(s.geometry()[2:], (600, 600))
        self.assertTile(s, "VST3", NOT_INSTALLED)
        self.assertEqual(s.close(), 0)


if __name__ == "__main__":
    unittest.main()
