"""The installer end to end: the real executable under Xvfb, driven by xdotool."""

import os
import time
import unittest

import kestrix_e2e
from kestrix_e2e import DARK1, EXTRA, HIGHLIGHT2, INSTALL, LIGHT2, TILE, blend



NOT_INSTALLED = blend(LIGHT2, 0.35)
NOT_INSTALLED_HOVER = blend(LIGHT2, 0.5)
INSTALLED = blend(HIGHLIGHT2, 0.9)
INSTALLED_HOVER = HIGHLIGHT2

# A point inside each tile that no text or icon covers, in units.
TILE_PROBE = {"VST3": (46.5, 30.8), "CLAP": (93.5, 30.8), "LV2": (46.5, 42.8)}

ITEMS = {"VST3": ".vst3/Morvelle2.vst3", "CLAP": ".clap/Morvelle2.clap", "LV2": ".lv2/Morvelle2.lv2"}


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
        s.screenshot(os.path.join(self.shots, "main-fresh.png"))

        s.click_unit(*TILE["VST3"])
        s.click_unit(*TILE["CLAP"])
        s.click_unit(*INSTALL)

        # The success view replaces the tiles; the real plug-ins are on disk.
        s.wait_for_pixel(46.5 * 6, 30.8 * 6, DARK1)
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

        # SELECT ALL leaves the line as it is, also when the pointer leaves it for empty space.
        s.move(*(v * 6 for v in (86.5, 24.5)))
        time.sleep(0.3)
        self.assertEqual(s.region(*status), version_text)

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
        caption = (504, 503, 84, 25)  # pixels at unit 6: below the install pill, above the help line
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
