"""Letters the embedded faces lack, end to end: the install-folders page shows
Hebrew and CJK folder names in real glyphs from the system's fonts (Debian's
fonts-dejavu-core and fonts-wqy-microhei), the Hebrew word in its reading
order, every Arabic letter even where no font holds its joined forms; programs
the installer starts get the user's environment unchanged; and start-up opens
none of the system's font files."""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import kestrix_e2e
import test_settings_page as settings_page
from kestrix_e2e import EXTRA

FONT_PATH = "JUCE_FONT_PATH"

# The three fields differ only in the order of two letters: drawn as boxes, all
# three would be one picture.
FOLDERS = {
    "VST3": "~/音楽/מוזיקה/vst3",
    "CLAP": "~/楽音/מוזיקה/vst3",  # the two Japanese letters swapped
    "LV2": "~/音楽/הקיזומ/vst3",   # the Hebrew letters in the other order
}

# A stand-in's line that keeps the environment it was started with, whole
# before anyone can read it.
RECORD_ENVIRONMENT = 'env -0 > "$0.env.part" && mv "$0.env.part" "$0.env"\n'

STRIP_PRESENTATION_FORMS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support",
                                        "strip_presentation_forms.py")

FONT_FILES = ("/usr/share/fonts/", "/usr/local/share/fonts/", "/var/cache/fontconfig/", "/etc/fonts/")


def write_settings(home, folders):
    path = os.path.join(home, "Music/Tovrane/KestrixSettings.txt")
    os.makedirs(os.path.dirname(path))
    with open(path, "wb") as f:
        f.write(settings_page.settings_bytes(
            [("Important_Note:", settings_page.NOTE)]
            + [(settings_page.KEYS[f], folders[f]) for f in ("CLAP", "VST3", "LV2")]))


def strace_works():
    try:
        return subprocess.run(["strace", "-f", "-qq", "-o", os.devnull, "true"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0
    except FileNotFoundError:
        return False


class Session(settings_page.Session):
    def __init__(self, user_environment=None, trace=None, **kwargs):
        super().__init__(**kwargs)
        self.user_environment = user_environment or {}
        self.trace = trace

    def env(self):
        env = super().env()
        env.pop(FONT_PATH, None)
        env.update(self.user_environment)
        return env

    def start(self, args=()):
        if self.trace is None:
            return super().start(args)
        # Every file the program and its threads open, with the time of day.
        super().start(args, prefix=("strace", "-f", "-qq", "-ttt", "-e", "trace=open,openat,creat",
                                    "-o", self.trace), timeout=60)
        self.first_frame_seen = time.time()
        return self

    def files_opened(self):
        """(time, line) of every open the trace has logged so far."""
        found = []
        with open(self.trace, errors="replace") as f:
            for line in f:
                fields = line.split(None, 2)
                if len(fields) == 3 and "open" in fields[2]:
                    found.append((float(fields[1]), fields[2]))
        return found

    def field(self, row):
        return self.settled_region(*self.field_area(row))

    def recorded_environment(self, stand_in):
        path = os.path.join(self.bin, stand_in + ".env")
        kestrix_e2e._wait_for(lambda: os.path.exists(path), 20, f"{stand_in} to record its environment")
        with open(path, "rb") as f:
            entries = [e.decode("utf-8", "replace") for e in f.read().split(b"\0") if e]
        return dict(e.split("=", 1) for e in entries if "=" in e)


class FallbackTextEndToEnd(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="kestrix-fallback-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        self.home = os.path.join(self.tmp, "home")
        os.makedirs(self.home)
        self.shots = kestrix_e2e.artefact_dir()

    def launch(self, **kwargs):
        s = Session(home=self.home, stand_ins={"xdg-open": RECORD_ENVIRONMENT,
                                               "zenity": RECORD_ENVIRONMENT + settings_page.CANCEL}, **kwargs)
        self.addCleanup(s.finish)
        return s

    def open_settings(self, s):
        s.open_page()
        for row in FOLDERS:
            kestrix_e2e._wait_for(lambda: s.has_ink(*s.field_area(row)), 20, f"the {row} field's text")

    def test_settings_page_draws_hebrew_and_japanese_folder_names_in_real_glyphs(self):
        write_settings(self.home, FOLDERS)
        s = self.launch().start()
        self.open_settings(s)
        s.screenshot(os.path.join(self.shots, "fallback-settings-page.png"))

        vst3, clap, lv2 = (s.field(row) for row in ("VST3", "CLAP", "LV2"))
        self.assertNotEqual(vst3, clap, "the two Japanese letters look alike: boxes")
        self.assertNotEqual(vst3, lv2, "the Hebrew letters look alike: boxes")

        # The fields hold the folders as the file names them.
        self.assertEqual(s.field_text("VST3"), FOLDERS["VST3"])
        self.assertEqual(s.field_text("LV2"), FOLDERS["LV2"])

    def test_a_folder_name_of_right_to_left_words_is_copied_and_browsed_as_stored(self):
        # Shown with the words in their reading order (checked headless); what the
        # field hands on is the path as stored.
        value = "~/מוזיקה שלי/vst3"
        folder = os.path.join(self.home, "מוזיקה שלי", "vst3")
        os.makedirs(folder)
        write_settings(self.home, dict(FOLDERS, VST3=value))
        s = self.launch().start()
        self.open_settings(s)
        s.screenshot(os.path.join(self.shots, "fallback-right-to-left-words.png"))

        self.assertEqual(s.field_text("VST3"), value)
        s.click_unit(88, settings_page.ROW_Y["VST3"])
        kestrix_e2e._wait_for(lambda: s.pwd_log(), 20, "the chooser to start")
        self.assertEqual(s.pwd_log(), [folder])

    def test_no_letter_is_lost_where_no_font_holds_the_joined_arabic_forms(self):
        # The only font: DejaVu Sans with the Arabic presentation forms taken
        # out of its character map. The lam-alef ligature is then no font's,
        # and the lam must still be drawn.
        fonts = os.path.join(self.tmp, "fonts")
        os.makedirs(fonts)
        subprocess.run([sys.executable, STRIP_PRESENTATION_FORMS, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                        os.path.join(fonts, "DejaVuSans.ttf")], check=True)
        config = os.path.join(self.tmp, "fonts.conf")
        with open(config, "w") as f:
            f.write(f'<?xml version="1.0"?>\n<fontconfig><dir>{fonts}</dir>'
                    f'<cachedir>{os.path.join(self.tmp, "font-cache")}</cachedir></fontconfig>\n')

        write_settings(self.home, {"VST3": "~/\u0633\u0644\u0627\u0645/x",  # seen lam alef meem
                                   "CLAP": "~/\u0633\u0627\u0645/x",        # the same without the lam
                                   "LV2": "~/\u0633\u0627\u0645/x"})
        s = self.launch(user_environment={"FONTCONFIG_FILE": config}).start()
        self.open_settings(s)
        s.screenshot(os.path.join(self.shots, "fallback-arabic-without-joined-forms.png"))

        self.assertEqual(s.field("CLAP"), s.field("LV2"), "one path shows as one picture")
        self.assertNotEqual(s.field("VST3"), s.field("CLAP"), "the lam is lost")

    def test_programs_started_get_the_users_environment(self):
        users_folder = os.path.join(self.tmp, "users fonts")
        os.makedirs(users_folder)
        cases = (("no font path", {}, None), ("the user's font path", {FONT_PATH: users_folder}, users_folder))

        for name, environment, expected in cases:
            with self.subTest(name):
                s = self.launch(user_environment=environment).start()

                # The browser, through xdg-open.
                s.click_unit(*EXTRA["WEBSITE"])
                self.assertEqual(s.recorded_environment("xdg-open").get(FONT_PATH), expected)

                # The folder chooser.
                s.click_unit(*EXTRA["SETTINGS"])
                s.wait_for_pixel(*s.at(80.5, 25), settings_page.BROWSE_AT_REST)
                s.click_unit(88, settings_page.ROW_Y["CLAP"])
                self.assertEqual(s.recorded_environment("zenity").get(FONT_PATH), expected)

                self.assertEqual(s.close(), 0)

    def test_start_up_opens_no_system_font_until_a_letter_needs_one(self):
        if not strace_works():
            self.skipTest("strace cannot trace here")

        write_settings(self.home, FOLDERS)
        trace = os.path.join(self.tmp, "open.trace")
        s = self.launch(trace=trace).start()

        # The page's letters send the program to fontconfig and the fonts it names.
        self.open_settings(s)
        opened = s.files_opened()
        fonts = [(t, line) for t, line in opened if any(p in line for p in FONT_FILES)]

        self.assertEqual([line for t, line in fonts if t <= s.first_frame_seen], [],
                         "system font files opened before the first frame")
        self.assertTrue(any("/etc/fonts/" in line for t, line in fonts), "the trace sees fontconfig start")
        self.assertTrue(any("wqy-microhei.ttc" in line for t, line in fonts), "nor the CJK font")
        self.assertTrue(any("DejaVuSans" in line for t, line in fonts), "nor the Hebrew font")


if __name__ == "__main__":
    unittest.main()
