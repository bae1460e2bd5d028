"""Keys never press a control that nobody can see: on the main screen and on
every page, Tab, Shift+Tab, Return and space leave the disk, the desktop's
programs and the screen as they were."""

import os
import unittest

import kestrix_e2e
from kestrix_e2e import CLOSE, DARK1, EXTRA, HIGHLIGHT2


# Every control in turn, pressed both ways, going forwards and then backwards.
SEQUENCE = ["Tab", "Return", "space"] * 12 + ["shift+Tab", "Return", "space"] * 12

WEBSITE_URL = "https://www.tovrane.example.com/products/morvelle2"

# Where a user would first click into a page's own text (units); the support page has none.
FIELD = {"EULA": (50, 50), "SUPPORT": None, "SETTINGS": (50, 18.5), "CHANGES": (50, 30)}

# The part of the screen that keys must leave as it is. The licence text is
# editable and shows a blinking caret, so only its title line is compared.
STEADY = {"EULA": (0, 0, 600, 70)}
WHOLE_WINDOW = (0, 0, 600, 600)


class KeysEndToEnd(unittest.TestCase):
    def setUp(self):
        self.session = None

    def tearDown(self):
        if self.session:
            self.session.finish()

    def launch(self):
        s = kestrix_e2e.Session(stand_ins={"xdg-open": "", "zenity": ""})
        self.session = s
        # A settings file, so that the install-folders page shows its folders.
        os.makedirs(os.path.join(s.home, "Music/Tovrane"))
        return s.start()

    def check_keys_change_nothing(self, page=None):
        s = self.launch()
        if page is None:
            # A click on empty space, as a user makes before typing.
            s.click(300, 380)
            flush, steady = s.flush_input_on_main_screen, WHOLE_WINDOW
        else:
            s.click_unit(*EXTRA[page])
            s.wait_for_pixel(300, 2, DARK1)
            if FIELD[page]:
                s.click_unit(*FIELD[page])
            flush, steady = s.flush_input_on_page, STEADY.get(page, WHOLE_WINDOW)

        flush()
        disk = kestrix_e2e.tree(s.home)
        screen = s.settled_region(*steady)

        s.keys(*SEQUENCE)
        flush()

        name = page or "main screen"
        s.screenshot(os.path.join(kestrix_e2e.artefact_dir(), f"keys-{name.lower().replace(' ', '-')}.png"))
        self.assertTrue(kestrix_e2e.alike(s.settled_region(*steady), screen), f"the {name} changed")
        self.assertEqual(kestrix_e2e.tree(s.home), disk)
        self.assertEqual(s.calls("zenity"), [])

        # A link opened with the mouse afterwards is the only hand-over of the session.
        if page is not None:
            s.click_unit(*CLOSE)
            s.wait_for_pixel(300, 2, HIGHLIGHT2)
        s.click_unit(*EXTRA["WEBSITE"])
        self.assertEqual(s.wait_for_calls("xdg-open", 1), [[WEBSITE_URL]])
        self.assertEqual(s.calls("zenity"), [])
        self.assertEqual(s.close(), 0)

    def test_main_screen(self):
        self.check_keys_change_nothing()

    def test_licence_page(self):
        self.check_keys_change_nothing("EULA")

    def test_support_page(self):
        self.check_keys_change_nothing("SUPPORT")

    def test_install_folders_page(self):
        self.check_keys_change_nothing("SETTINGS")

    def test_release_notes_page(self):
        self.check_keys_change_nothing("CHANGES")


if __name__ == "__main__":
    unittest.main()
