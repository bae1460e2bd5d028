"""Starts the installer under a private Xvfb, saves a screenshot, then closes it.

Used by scripts/run when there is no DISPLAY.
"""

import sys

import kestrix_e2e


def main():
    exe, shot = sys.argv[1], sys.argv[2]
    import os
    session = kestrix_e2e.Session(exe=exe, home=os.environ.get("HOME"))
    try:
        session.start()
        session.screenshot(shot)
        session.close()
    finally:
        session.finish()


if __name__ == "__main__":
    main()
