"""The licence and support pages over the real main screen, under Xvfb."""

import os
import unittest

import kestrix_e2e
from kestrix_e2e import CLOSE, DARK1, EXTRA, HIGHLIGHT1, HIGHLIGHT2, LIGHT2, blend



EULA = EXTRA["EULA"]
SUPPORT = EXTRA["SUPPORT"]
DISCORD_PILL = (60 + 3, 90 + 3)     # pixels at unit 6, inside the pill's corner
MAIL_PILL = (60 + 3, 210 + 3)


def cpu_model():
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    return ""


def escape(text):
    safe = set(b"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-.~()")
    return "".join(chr(b) if b in safe else "%{:02X}".format(b) for b in text.encode("utf-8"))


class PagesEndToEnd(unittest.TestCase):
    def setUp(self):
        self.s = kestrix_e2e.Session()
        self.s.start()
        self.shots = kestrix_e2e.artefact_dir()

    def tearDown(self):
        self.s.finish()

    def test_licence_page_opens_and_closes(self):
        s = self.s
        s.click_unit(*EULA)
        # The page covers the main screen: the top bar is gone, the title is there.
        s.wait_for_pixel(300, 2, DARK1)
        kestrix_e2e._wait_for(lambda: any(max(s.pixel(x, 30)) > 120 for x in range(24, 200)), 15, "the title")
        s.settled_region(0, 0, 600, 600)
        s.screenshot(os.path.join(self.shots, "page-licence.png"))

        # A right click in the text opens the framework's editing menu.
        s.click(300, 300, button=3)
        menus = kestrix_e2e._wait_for(s.other_windows, 15, "the editing menu")
        self.assertEqual(len(menus), 1)
        s.xdotool("key", "Escape")
        kestrix_e2e._wait_for(lambda: not s.other_windows(), 15, "the menu to close")

        s.click_unit(*CLOSE)
        s.wait_for_pixel(300, 2, HIGHLIGHT2)
        self.assertEqual(s.close(), 0)

    def test_support_page_hands_links_to_the_desktop(self):
        s = self.s
        s.click_unit(*SUPPORT)
        s.wait_for_pixel(300, 2, DARK1)
        s.settled_region(0, 0, 600, 600)
        s.screenshot(os.path.join(self.shots, "page-support.png"))

        # Pill colours at rest, under the pointer and pressed.
        s.wait_for_pixel(*DISCORD_PILL, blend(LIGHT2, 0.5))
        s.move(90, 120)
        s.wait_for_pixel(*DISCORD_PILL, blend(LIGHT2, 0.75))
        s.press(90, 120)
        s.wait_for_pixel(*DISCORD_PILL, HIGHLIGHT1)
        s.release()
        s.wait_for_pixel(*DISCORD_PILL, blend(LIGHT2, 0.75))
        s.wait_for_pixel(*MAIL_PILL, blend(LIGHT2, 0.5))

        s.click(90, 240)
        calls = s.wait_for_calls("xdg-open", 2)
        self.assertEqual(calls[0], ["https://chat.example.org/invite/tovrane"])

        body = ("Product: Morvelle2 2.3.0\nOperating System: Linux\nDevice: \nCPU: " + cpu_model()
                + "\n\nYour problem, and the steps to recreate it, if possible:\n")
        expected = ("mailto:support@tovrane.example.com?subject=Morvelle2%20help&body=" + escape(body))
        self.assertEqual(calls[1], [expected])
        self.assertTrue(expected.endswith("possible%3A%0A"))

        s.click_unit(*CLOSE)
        s.wait_for_pixel(300, 2, HIGHLIGHT2)


if __name__ == "__main__":
    unittest.main()
