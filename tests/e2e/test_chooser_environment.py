"""The folder chooser and the environment of the programs started after it.
The framework hands zenity the window to sit over through WINDOWID, set in the
installer's own environment; the browser, the mail program and every later
chooser must still get the user's own value, or none when the user set none,
whether the chooser returned a folder, was cancelled, is still open or was
replaced by another."""

import os
import shutil
import tempfile
import unittest

import kestrix_e2e
import test_settings_page as settings_page
from kestrix_e2e import EXTRA
from test_fallback_text import RECORD_ENVIRONMENT, Session as RecordingSession

WINDOW_ID = "WINDOWID"

# zenity's stand-in records its environment, then does what the test wrote
# into its answer file: cancels, stays open until it is killed, or prints a
# folder. It notes when it is done.
ZENITY = RECORD_ENVIRONMENT + """answer=$(cat "$0.answer")
case "$answer" in
    cancel) touch "$0.done"; exit 1 ;;
    open) exec sleep 3600 ;;
esac
printf '%s\\n' "$answer"
touch "$0.done"
"""


class Session(RecordingSession):
    def env(self):
        env = super().env()
        # Only what the case sets, whatever the tests were started with.
        if WINDOW_ID not in self.user_environment:
            env.pop(WINDOW_ID, None)
        return env

    def stand_in_file(self, name, suffix):
        return os.path.join(self.bin, name + suffix)

    def forget(self, name):
        """Drops what a stand-in recorded, so that its next call is seen."""
        for suffix in (".env", ".done"):
            if os.path.exists(self.stand_in_file(name, suffix)):
                os.remove(self.stand_in_file(name, suffix))


class ChooserEnvironmentEndToEnd(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="kestrix-chooser-env-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)

    def chosen_folder(self, name):
        path = os.path.join(self.tmp, "chosen", name)
        os.makedirs(path)
        return path

    def browse(self, s, row, answer):
        """BROWSE on a row; returns the WINDOWID the chooser was started with."""
        s.forget("zenity")
        with open(s.stand_in_file("zenity", ".answer"), "w") as f:
            f.write(answer)
        s.click_unit(88, settings_page.ROW_Y[row])
        return s.recorded_environment("zenity").get(WINDOW_ID)

    def website_sees(self, s):
        """The WINDOWID that the browser's xdg-open is started with."""
        s.forget("xdg-open")
        s.click_unit(*EXTRA["WEBSITE"])
        return s.recorded_environment("xdg-open").get(WINDOW_ID)

    def test_programs_started_after_a_folder_chooser_get_the_users_window_id(self):
        users_own = "4242"
        for name, environment, expected in (("none set", {}, None),
                                            ("the user's own", {WINDOW_ID: users_own}, users_own)):
            with self.subTest(name):
                home = os.path.join(self.tmp, name)
                os.makedirs(home)
                s = Session(home=home, user_environment=environment,
                            stand_ins={"xdg-open": RECORD_ENVIRONMENT, "zenity": ZENITY})
                self.addCleanup(s.finish)
                s.start()
                window = str(s.window.id)
                self.assertEqual(self.website_sees(s), expected, "before any chooser")

                # A folder chosen.
                s.open_page()
                chosen = self.chosen_folder(name + " clap")
                self.assertEqual(self.browse(s, "CLAP", chosen), window, "the chooser sits over the window")
                kestrix_e2e._wait_for(lambda: s.has_ink(*s.field_area("CLAP")), 20, "the chosen folder")
                s.close_page()
                self.assertEqual(self.website_sees(s), expected, "after a folder was chosen")

                # The chooser cancelled.
                s.open_page()
                self.assertEqual(self.browse(s, "VST3", "cancel"), window)
                kestrix_e2e._wait_for(lambda: os.path.exists(s.stand_in_file("zenity", ".done")), 20,
                                      "the chooser to be cancelled")
                s.close_page()
                self.assertEqual(self.website_sees(s), expected, "after a cancelled chooser")

                # A chooser replaced by a second one, which is still open when
                # the page closes.
                s.open_page()
                self.assertEqual(self.browse(s, "VST3", "open"), window)
                self.assertEqual(self.browse(s, "LV2", "open"), window, "a second chooser")
                s.close_page()
                self.assertEqual(self.website_sees(s), expected, "while a chooser is open")

                self.assertEqual(s.close(), 0)


if __name__ == "__main__":
    unittest.main()
