"""The end-to-end harness itself: ending a session never fails a test and
never leaves anything running, even when the X server is slow to exit, as it
can be on a busy machine."""

import os
import shutil
import signal
import tempfile
import unittest
from unittest import mock

import kestrix_e2e
from kestrix_e2e import EXTRA

# An X server that takes no notice of SIGTERM: the real one, started with the
# signal blocked, which it keeps across exec.
SLOW_XVFB = """#!/usr/bin/python3
import os, signal, sys
signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM})
os.execv("/usr/bin/Xvfb", ["Xvfb", *sys.argv[1:]])
"""

# A folder chooser that stays open until it is killed.
CHOOSER_LEFT_OPEN = "exec sleep 3600\n"

# A short grace, so the check does not wait long for the kill.
GRACE = 1


def processes_in_group(group):
    """Live (not zombie) processes of a process group."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        # The command name in brackets may hold spaces; the fields after it do not.
        fields = stat[stat.rindex(")") + 2:].split()
        state, pgrp = fields[0], int(fields[2])
        if pgrp == group and state != "Z":
            found.append(int(entry))
    return found


class HarnessEndToEnd(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="kestrix-harness-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        fake_bin = os.path.join(self.tmp, "bin")
        os.makedirs(fake_bin)
        with open(os.path.join(fake_bin, "Xvfb"), "w") as f:
            f.write(SLOW_XVFB)
        os.chmod(os.path.join(fake_bin, "Xvfb"), 0o755)

        patches = (mock.patch.dict(os.environ, PATH=fake_bin + os.pathsep + os.environ["PATH"]),
                   mock.patch.object(kestrix_e2e, "EXIT_GRACE", GRACE))
        for p in patches:
            p.start()
            self.addCleanup(p.stop)

    def test_an_x_server_that_ignores_sigterm_is_killed_without_an_error(self):
        server = kestrix_e2e.XServer()
        group = server.proc.pid
        self.assertNotEqual(processes_in_group(group), [])

        server.close()  # would raise TimeoutExpired if it only waited

        self.assertEqual(server.proc.returncode, -signal.SIGKILL, "the server did not ignore SIGTERM")
        self.assertEqual(processes_in_group(group), [])

    def test_a_passing_test_passes_whatever_its_teardown_meets(self):
        # The program and a folder chooser it started are still running as the
        # test ends, and the X server is slow to go.
        groups = {}

        class PassingTest(unittest.TestCase):
            def runTest(inner):
                s = kestrix_e2e.Session(stand_ins={"xdg-open": "", "zenity": CHOOSER_LEFT_OPEN})
                inner.addCleanup(s.finish)
                s.start()
                s.click_unit(*EXTRA["SETTINGS"])
                s.wait_for_pixel(300, 2, kestrix_e2e.DARK1)
                s.click_unit(88, 18.5)  # BROWSE of the first row
                kestrix_e2e._wait_for(lambda: len(processes_in_group(s.proc.pid)) > 1, 20,
                                      "the chooser to start")
                groups.update(program=s.proc.pid, server=s.x.proc.pid)
                inner.assertTrue(os.path.isdir(s.tmp))
                groups["folder"] = s.tmp

        result = unittest.TestResult()
        PassingTest().run(result)

        self.assertEqual(result.errors + result.failures, [])
        self.assertTrue(result.wasSuccessful())
        self.assertEqual(processes_in_group(groups["program"]), [], "the program or its chooser still runs")
        self.assertEqual(processes_in_group(groups["server"]), [], "the X server still runs")
        self.assertFalse(os.path.exists(groups["folder"]))


if __name__ == "__main__":
    unittest.main()
