"""The install-folders page end to end: the real executable under Xvfb, with a
recording stand-in for the desktop's folder chooser (zenity) first on PATH."""

import os
import shutil
import tempfile
import time
import unittest

from Xlib import X, display as xdisplay

import kestrix_e2e
from kestrix_e2e import CLOSE, DARK1, EXTRA, INSTALL, LIGHT2, TILE, blend

# Unit coordinates (the window is 100 by 100 units).
SETTINGS = EXTRA["SETTINGS"]
CLAP_TILE = TILE["CLAP"]
ROW_Y = {"VST3": 18.5, "CLAP": 25, "LV2": 31.5}
KEYS = {"VST3": "VST3_Path", "CLAP": "CLAP_Path", "LV2": "LV2_Path"}



HIGHLIGHT4 = (0xE0, 0x8A, 0x2A)
# Where the page says that a choice could not be saved: between the rows and the note.
NOT_SAVED_LINE = (4, 38, 92, 8)

BROWSE_AT_REST = blend(LIGHT2, 0.5)
TILE_NOT_INSTALLED = blend(LIGHT2, 0.35)

NOTE = ("These are the paths that all Tovrane installers will use for their respective formats. Edit them "
        "to personal taste, but keep in mind that some formats have specific homes. Use this feature at your "
        "own risk; follow the naming and separator conventions exactly as you see them, or you could end up "
        "with unintended consequences. If you delete this file, the next time you run the Kestrix for any TQ "
        "product, a new one with the default locations will be written.")


def escape(value):
    """A value as the settings file stores it: plain ASCII, XML escapes, the
    rest as decimal character references."""
    named = {"&": "&amp;", '"': "&quot;", "<": "&lt;", ">": "&gt;"}
    return "".join(named.get(ch) or (ch if 32 <= ord(ch) <= 126 and ch not in "^`" else f"&#{ord(ch)};")
                    for ch in value)


def settings_bytes(attributes, root="Kestrix_Settings"):
    """The settings file's exact bytes: declaration, empty line, one element,
    a new line (indented to the first attribute) once a line's attributes pass
    60 bytes, CR LF after every line."""
    text = '<?xml version="1.0" encoding="UTF-8"?>\r\n\r\n<' + root
    count = 0
    for name, value in attributes:
        if count > 60:
            text += "\r\n" + " " * (len(root) + 1)
            count = 0
        attribute = f' {name}="{escape(value)}"'
        text += attribute
        count += len(attribute)
    return (text + "/>\r\n").encode("ascii")


def quoted(text):
    assert "'" not in text
    return "'" + text + "'"


def answer(folder, wait_for=None):
    """Stand-in code: notes where it was started, optionally waits for a flag
    file, then prints the chosen folder as zenity does."""
    code = 'pwd >> "$0.pwd"\n'
    if wait_for:
        code += f"while [ ! -e {quoted(wait_for)} ]; do sleep 0.05; done\n"
    return code + f"printf '%s\\n' {quoted(folder)}\n"


CANCEL = 'pwd >> "$0.pwd"\nexit 1\n'


class Session(kestrix_e2e.Session):
    def env(self):
        env = super().env()
        # zenity, not kdialog, whatever desktop the tests run from.
        env.pop("KDE_FULL_SESSION", None)
        return env

    def unit(self):
        return self.geometry()[2] / 100.0

    def at(self, ux, uy):
        return ux * self.unit(), uy * self.unit()

    def open_page(self):
        self.click_unit(*SETTINGS)
        self.wait_for_pixel(*self.at(80.5, 25), BROWSE_AT_REST)
        # The fields are painted once the window stops changing.
        self.settled_region(0, 0, 600, 600)

    def close_page(self):
        self.click_unit(*CLOSE)
        self.wait_for_pixel(*self.at(93.5, 30.8), TILE_NOT_INSTALLED)

    def field_area(self, row):
        # Inside the field's outline.
        u = self.unit()
        return (22 * u + 3, (ROW_Y[row] - 2.5) * u + 3, 56 * u - 6, 5 * u - 6)

    def field_text(self, row):
        """The field's whole text, selected and copied as a user would."""
        clear_clipboard(self.x.name)
        self.click_unit(50, ROW_Y[row])
        self.xdotool("key", "ctrl+a", "ctrl+c")
        return kestrix_e2e._wait_for(lambda: read_clipboard(self.x.name), 15, f"the {row} field's text")

    def shows_colour(self, area, rgb, tolerance=12):
        """Whether any pixel of a unit area comes close to the colour."""
        u = self.unit()
        ux, uy, uw, uh = area
        data = self.region(ux * u, uy * u, uw * u, uh * u)
        return any(all(abs(a - b) <= tolerance for a, b in zip((data[i + 2], data[i + 1], data[i]), rgb))
                   for i in range(0, len(data), 4))

    def pwd_log(self):
        try:
            with open(os.path.join(self.bin, "zenity.pwd")) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []


def clear_clipboard(display_name):
    """Takes the clipboard and drops it, so that a later copy is seen as new."""
    d = xdisplay.Display(display_name)
    try:
        w = d.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
        w.set_selection_owner(d.intern_atom("CLIPBOARD"), X.CurrentTime)
        d.sync()
        w.destroy()
        d.sync()
    finally:
        d.close()


def read_clipboard(display_name, timeout=2):
    """The clipboard as text, or None when nobody owns it."""
    d = xdisplay.Display(display_name)
    try:
        w = d.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
        prop = d.intern_atom("KESTRIX_PROBE")
        w.convert_selection(d.intern_atom("CLIPBOARD"), d.intern_atom("UTF8_STRING"), prop, X.CurrentTime)
        d.flush()
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            while d.pending_events():
                event = d.next_event()
                if event.type == X.SelectionNotify:
                    if event.property == X.NONE:
                        return None
                    value = w.get_full_property(prop, X.AnyPropertyType)
                    return value.value.decode("utf-8") if value else None
            time.sleep(0.02)
        return None
    finally:
        d.close()


class SettingsPageEndToEnd(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="kestrix-settings-")
        self.home = os.path.join(self.tmp, "home")
        os.makedirs(self.home)
        self.settings_file = os.path.join(self.home, "Music/Tovrane/KestrixSettings.txt")
        self.sessions = []
        self.shots = kestrix_e2e.artefact_dir()

    def tearDown(self):
        for s in self.sessions:
            s.finish()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def chosen_folder(self, name):
        path = os.path.join(self.tmp, "chosen", name)
        os.makedirs(path)
        return path

    def launch(self, zenity):
        s = Session(home=self.home, stand_ins={"xdg-open": "", "zenity": zenity})
        self.sessions.append(s)
        return s.start()

    def default(self, fmt):
        return os.path.join(self.home, "." + fmt.lower())

    def default_settings(self, **changed):
        values = {"CLAP": self.default("CLAP"), "VST3": self.default("VST3"), "LV2": self.default("LV2")}
        values.update(changed)
        return settings_bytes([("Important_Note:", NOTE)] + [(KEYS[f], values[f]) for f in ("CLAP", "VST3", "LV2")])

    def read_settings(self):
        with open(self.settings_file, "rb") as f:
            return f.read()

    def browse(self, s, row, calls_before=0):
        s.click_unit(88, ROW_Y[row])
        return s.wait_for_calls("zenity", calls_before + 1)[calls_before]

    def install_clap(self, s):
        s.click_unit(*CLAP_TILE)
        s.click_unit(*INSTALL)
        s.wait_for_pixel(*s.at(46.5, 30.8), DARK1)

    def assertChooserCall(self, args, row):
        self.assertEqual(args[0], "--file-selection")
        self.assertIn("--directory", args)
        self.assertIn(f"--title=Choose the {row} install folder", args)
        self.assertNotIn("--save", args)
        self.assertNotIn("--multiple", args)

    def test_choice_is_shown_saved_in_place_and_installed_into(self):
        os.makedirs(os.path.dirname(self.settings_file))
        os.makedirs(self.default("CLAP"))
        chosen = self.chosen_folder("Plug-ins & Co \u00eb")
        s = self.launch(answer(chosen))
        self.assertEqual(self.read_settings(), self.default_settings())

        s.open_page()
        for row in ("VST3", "CLAP", "LV2"):
            self.assertTrue(s.has_ink(*s.field_area(row)), row)
        s.screenshot(os.path.join(self.shots, "settings-page.png"))
        self.assertEqual(s.field_text("CLAP"), self.default("CLAP"))

        # Typing into the read-only field changes nothing.
        s.xdotool("type", "zz")
        s.xdotool("key", "BackSpace", "Delete")
        self.assertEqual(s.field_text("CLAP"), self.default("CLAP"))

        # The chooser opens in the folder the field shows.
        args = self.browse(s, "CLAP")
        self.assertChooserCall(args, "CLAP")
        self.assertIn("--filename=.clap", args)
        self.assertEqual(s.pwd_log(), [self.default("CLAP")])

        expected = self.default_settings(CLAP=chosen)
        kestrix_e2e._wait_for(lambda: self.read_settings() == expected, 20, "the settings file to change")
        s.move(5, 590)
        s.wait_for_pixel(*s.at(80.5, 25), BROWSE_AT_REST)
        s.screenshot(os.path.join(self.shots, "settings-chosen.png"))
        self.assertEqual(s.field_text("CLAP"), chosen)
        self.assertEqual(s.field_text("VST3"), self.default("VST3"))

        s.close_page()
        self.install_clap(s)
        s.screenshot(os.path.join(self.shots, "settings-installed-into-chosen.png"))
        self.assertTrue(os.path.isfile(os.path.join(chosen, "Morvelle2.clap")))
        self.assertFalse(os.path.exists(os.path.join(self.default("CLAP"), "Morvelle2.clap")))
        self.assertEqual(self.read_settings(), expected)
        self.assertEqual(s.close(), 0)

        # The next start installs there too, and the page shows the choice.
        s = self.launch(CANCEL)
        s.wait_for_pixel(*s.at(93.5, 30.8), blend((0x00, 0x94, 0xD8), 0.9))
        s.open_page()
        self.assertEqual(s.field_text("CLAP"), chosen)

    def test_cancel_changes_nothing(self):
        os.makedirs(os.path.dirname(self.settings_file))
        s = self.launch(CANCEL)
        before = self.read_settings()

        s.open_page()
        args = self.browse(s, "CLAP")
        self.assertChooserCall(args, "CLAP")
        # The field's folder does not exist yet: no start folder, so the home folder.
        self.assertFalse(any(a.startswith("--filename=") for a in args))
        kestrix_e2e._wait_for(lambda: s.pwd_log(), 15, "the chooser to end")
        self.assertEqual(s.pwd_log(), [self.home])
        time.sleep(0.5)  # the dialog's end is polled every 100 ms

        self.assertEqual(s.field_text("CLAP"), self.default("CLAP"))
        self.assertEqual(self.read_settings(), before)

        s.close_page()
        self.install_clap(s)
        self.assertTrue(os.path.isfile(os.path.join(self.default("CLAP"), "Morvelle2.clap")))
        self.assertEqual(self.read_settings(), before)

    def test_without_settings_folder_the_choice_holds_for_this_run_only(self):
        chosen = self.chosen_folder("clap here")
        s = self.launch(answer(chosen))

        s.open_page()
        for row in ("VST3", "CLAP", "LV2"):
            self.assertFalse(s.has_ink(*s.field_area(row)), row)
        s.screenshot(os.path.join(self.shots, "settings-no-file.png"))

        args = self.browse(s, "CLAP")
        self.assertChooserCall(args, "CLAP")
        self.assertFalse(any(a.startswith("--filename=") for a in args))
        kestrix_e2e._wait_for(lambda: s.has_ink(*s.field_area("CLAP")), 20, "the chosen folder in its field")
        self.assertEqual(s.field_text("CLAP"), chosen)

        s.close_page()
        self.install_clap(s)
        self.assertTrue(os.path.isfile(os.path.join(chosen, "Morvelle2.clap")))
        self.assertFalse(os.path.exists(os.path.join(self.home, "Music")))

        # A new page reads the (missing) file again: empty fields.
        s.open_page()
        self.assertFalse(s.has_ink(*s.field_area("CLAP")))
        self.assertEqual(s.close(), 0)

        # The next start installs into the default folder again.
        s = self.launch(CANCEL)
        self.install_clap(s)
        self.assertTrue(os.path.isfile(os.path.join(self.default("CLAP"), "Morvelle2.clap")))
        self.assertFalse(os.path.exists(os.path.join(self.home, "Music")))

    def test_a_choice_made_after_closing_the_page_still_takes_effect(self):
        os.makedirs(os.path.dirname(self.settings_file))
        chosen = self.chosen_folder("later")
        flag = os.path.join(self.tmp, "choose-now")
        s = self.launch(answer(chosen, wait_for=flag))

        s.open_page()
        self.assertChooserCall(self.browse(s, "CLAP"), "CLAP")
        s.close_page()

        with open(flag, "w"):
            pass
        expected = self.default_settings(CLAP=chosen)
        kestrix_e2e._wait_for(lambda: self.read_settings() == expected, 20, "the settings file to change")
        s.screenshot(os.path.join(self.shots, "settings-closed-then-chosen.png"))

        self.install_clap(s)
        self.assertTrue(os.path.isfile(os.path.join(chosen, "Morvelle2.clap")))
        self.assertFalse(os.path.exists(os.path.join(self.default("CLAP"), "Morvelle2.clap")))

    def test_browse_on_another_row_closes_the_open_chooser_without_a_result(self):
        os.makedirs(os.path.dirname(self.settings_file))
        chosen = self.chosen_folder("only clap")
        flag = os.path.join(self.tmp, "choose-now")
        s = self.launch(answer(chosen, wait_for=flag))

        s.open_page()
        self.assertChooserCall(self.browse(s, "VST3"), "VST3")
        self.assertChooserCall(self.browse(s, "CLAP", calls_before=1), "CLAP")
        with open(flag, "w"):
            pass

        expected = self.default_settings(CLAP=chosen)
        kestrix_e2e._wait_for(lambda: self.read_settings() == expected, 20, "the settings file to change")
        time.sleep(0.5)  # a stray first answer would land within a few polls
        self.assertEqual(self.read_settings(), expected)
        self.assertEqual(s.field_text("VST3"), self.default("VST3"))
        self.assertEqual(s.field_text("CLAP"), chosen)

    def test_a_damaged_file_is_left_as_it_is_and_the_page_says_the_choice_is_not_saved(self):
        os.makedirs(os.path.dirname(self.settings_file))
        # The value of CLAP_Path lacks its quotes: JUCE's reader alone would
        # take VST3_Path, and a rewrite would drop everything after it.
        damaged = settings_bytes([("Important_Note:", NOTE), ("VST3_Path", self.default("VST3"))])
        damaged = damaged.replace(b"/>\r\n", b" CLAP_Path=" + self.default("CLAP").encode()
                                  + b' LV2_Path="' + self.default("LV2").encode() + b'"/>\r\n')
        with open(self.settings_file, "wb") as f:
            f.write(damaged)
        chosen = self.chosen_folder("clap for now")
        s = self.launch(answer(chosen))

        s.open_page()
        for row in ("VST3", "CLAP", "LV2"):
            self.assertFalse(s.has_ink(*s.field_area(row)), row)
        self.assertFalse(s.shows_colour(NOT_SAVED_LINE, HIGHLIGHT4))

        self.assertChooserCall(self.browse(s, "CLAP"), "CLAP")
        kestrix_e2e._wait_for(lambda: s.shows_colour(NOT_SAVED_LINE, HIGHLIGHT4), 20, "the line that says so")
        s.screenshot(os.path.join(self.shots, "settings-not-saved.png"))
        self.assertEqual(s.field_text("CLAP"), chosen)
        self.assertEqual(self.read_settings(), damaged)

        s.close_page()
        self.install_clap(s)
        self.assertTrue(os.path.isfile(os.path.join(chosen, "Morvelle2.clap")))
        self.assertFalse(os.path.exists(os.path.join(self.default("CLAP"), "Morvelle2.clap")))
        self.assertEqual(self.read_settings(), damaged)
        self.assertEqual(sorted(os.listdir(os.path.dirname(self.settings_file))), ["KestrixSettings.txt"])

    def test_a_folder_beside_the_home_folder_is_installed_into(self):
        os.makedirs(os.path.dirname(self.settings_file))
        settings = settings_bytes([("Important_Note:", NOTE), ("CLAP_Path", "~/../shared/clap"),
                                   ("VST3_Path", self.default("VST3")), ("LV2_Path", self.default("LV2"))])
        with open(self.settings_file, "wb") as f:
            f.write(settings)
        s = self.launch(CANCEL)

        self.install_clap(s)
        shared = os.path.join(self.tmp, "shared", "clap")
        self.assertTrue(os.path.isfile(os.path.join(shared, "Morvelle2.clap")))
        self.assertEqual(os.listdir(shared), ["Morvelle2.clap"])
        self.assertFalse(os.path.exists(self.default("CLAP")))
        self.assertEqual(self.read_settings(), settings)

        # The page shows the value as stored, and its chooser opens in that folder.
        s.open_page()
        self.assertEqual(s.field_text("CLAP"), "~/../shared/clap")
        self.assertChooserCall(self.browse(s, "CLAP"), "CLAP")
        kestrix_e2e._wait_for(lambda: s.pwd_log(), 15, "the chooser to end")
        self.assertEqual(s.pwd_log(), [shared])


if __name__ == "__main__":
    unittest.main()
