"""The release-notes page end to end: opened with CHANGES, read, wheeled over, closed with "X"."""

import os
import unittest

from Xlib import X

import kestrix_e2e
from kestrix_e2e import CLOSE, DARK1, EXTRA, HIGHLIGHT2, LIGHT1, LIGHT2


# Unit coordinates (the window is 100 by 100 units).
CHANGES = EXTRA["CHANGES"]


def grab(s, x, y, w, h):
    """The window's pixels in (x, y, w, h) as rows of RGB tuples."""
    wx, wy, _, _ = s.geometry()
    img = s.x.display.screen().root.get_image(wx + x, wy + y, w, h, X.ZPixmap, 0xFFFFFFFF)
    data = img.data
    return [[(data[(r * w + c) * 4 + 2], data[(r * w + c) * 4 + 1], data[(r * w + c) * 4])
             for c in range(w)] for r in range(h)]


def ink(pixels, x0=0, y0=0):
    """Bounding box (left, top, right, bottom; inclusive) of the pixels that stand
    out from the background, and the brightest channel value among them."""
    box, brightest = None, 0
    for r, row in enumerate(pixels):
        for c, p in enumerate(row):
            if min(p) > DARK1[0] + 40:
                x, y = x0 + c, y0 + r
                box = (x, y, x, y) if box is None else (min(box[0], x), min(box[1], y),
                                                        max(box[2], x), max(box[3], y))
                brightest = max(brightest, max(p))
    return box, brightest


class ChangelogEndToEnd(unittest.TestCase):
    def setUp(self):
        self.session = kestrix_e2e.Session()
        self.shots = kestrix_e2e.artefact_dir()

    def tearDown(self):
        self.session.finish()

    def open_notes(self):
        s = self.session.start()
        self.assertEqual(s.geometry()[2:], (600, 600))
        s.click_unit(*CHANGES)
        # The page covers the main screen, top bar included, and its notes have
        # been painted once the window stops changing.
        s.wait_for_pixel(3, 2, DARK1)
        s.settled_region(0, 0, 600, 600)
        return s

    def test_changes_shows_the_notes_and_x_closes_them(self):
        s = self.open_notes()
        s.screenshot(os.path.join(self.shots, "changelog-open.png"))

        # Title "CHANGELOG - MORVELLE2": light ink from x 24, 24 pixels high on
        # baseline 36, one line that ends well before the close control.
        box, brightest = ink(grab(s, 0, 0, 520, 66))
        self.assertIsNotNone(box, "no title drawn")
        left, top, right, bottom = box
        self.assertTrue(24 <= left <= 28, box)
        self.assertTrue(12 <= top and bottom <= 42, box)
        self.assertTrue(260 <= right <= 310, box)
        self.assertGreaterEqual(brightest, LIGHT1[0] - 10)

        # The close control: a circle in the top-right corner.
        circle, _ = ink(grab(s, 528, 9, 48, 48), 528, 9)
        self.assertIsNotNone(circle)
        self.assertTrue(538 <= circle[0] and circle[2] <= 566, circle)

        # The notes inside the scrolling area: the heading "v2.3.0" in the
        # title's colour, then the bullets, glyphs in the indent, in the dimmer one.
        heading, heading_bright = ink(grab(s, 24, 72, 552, 44), 24, 72)
        self.assertIsNotNone(heading)
        self.assertGreaterEqual(heading_bright, LIGHT1[0] - 10)
        bullets, bullets_bright = ink(grab(s, 24, 116, 552, 436), 24, 116)
        self.assertIsNotNone(bullets, "no bullets drawn")
        self.assertTrue(abs(bullets_bright - LIGHT2[0]) <= 10, bullets_bright)
        self.assertTrue(bullets[0] < 24 + 24, bullets)  # the bullet glyphs sit in the indent
        self.assertGreater(bullets[3] - bullets[1], 9 * 18, bullets)  # nine lines of text or more

        s.click_unit(*CLOSE)
        s.wait_for_pixel(3, 2, HIGHLIGHT2)
        s.screenshot(os.path.join(self.shots, "changelog-closed.png"))
        self.assertEqual(s.close(), 0)

    def test_wheel_over_notes_that_fit_moves_nothing(self):
        # The embedded notes are about half as tall as the scrolling area at any
        # window size (both scale with the unit), so there is nothing to scroll:
        # no scroll bar, and the wheel leaves the notes where they are.
        s = self.open_notes()
        area = (24, 72, 552, 480)
        before = grab(s, *area)
        box, _ = ink(before, 24, 72)
        self.assertIsNotNone(box)
        self.assertLess(box[3], 72 + 480 // 2 + 60, "notes taller than expected")
        self.assertIsNone(ink([row[-12:] for row in before[-200:]])[0], "a scroll bar is showing")

        s.wheel(300, 200, 5)
        s.wheel(300, 200, 2, down=False)
        s.wheel(300, 200, 5)
        s.flush_input_on_page()
        s.settled_region(*area)
        self.assertEqual(grab(s, *area), before)
        s.screenshot(os.path.join(self.shots, "changelog-wheel.png"))
        self.assertEqual(s.interrupt(), 0)


if __name__ == "__main__":
    unittest.main()
