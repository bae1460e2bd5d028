#!/usr/bin/python3
"""Writes a copy of a font whose character map no longer holds the Arabic
presentation forms: a font with the Arabic letters but not their joined forms
or ligatures, as several installed fonts are.

    strip_presentation_forms.py SOURCE DESTINATION
"""

import sys

from fontTools.ttLib import TTFont

# Arabic Presentation Forms-A and -B.
PRESENTATION_FORMS = (range(0xFB50, 0xFE00), range(0xFE70, 0xFF00))


def strip(source, destination):
    font = TTFont(source)
    for table in font["cmap"].tables:
        table.cmap = {c: g for c, g in table.cmap.items() if not any(c in r for r in PRESENTATION_FORMS)}
    font.save(destination)


if __name__ == "__main__":
    strip(sys.argv[1], sys.argv[2])
