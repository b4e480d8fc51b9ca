#!/usr/bin/env python3
"""Checks the Debian changelog that deb-changelog.py makes from CHANGELOG.md:
what Debian's tools read in it, and the release check that keeps the two
files in step."""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "deb-changelog.py")
MAINTAINER = "Package Maintainer <maintainer@example.org>"

CHANGELOG = """# Changelog

Text before the first section is the file's own.

## Unreleased

- Not released yet, so not in the package's changelog.

## 1.1.0 - 2027-01-02

- A long item that runs on past the width of one line of the Debian changelog,
  continued on a second line of the file, and long enough to wrap twice over
  in the output so that every line is checked.
- A second item.

## 1.0.0 - 2026-12-31

- First release.
"""


class DebChangelogTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.source = os.path.join(self.tmp.name, "CHANGELOG.md")
        self.output = os.path.join(self.tmp.name, "changelog")

    def tearDown(self):
        self.tmp.cleanup()

    def run_script(self, text, version):
        with open(self.source, "w", encoding="utf-8") as f:
            f.write(text)
        return subprocess.run([sys.executable, SCRIPT, "--changelog", self.source, "--package", "morlan",
                               "--version", version, "--maintainer", MAINTAINER, "--output", self.output],
                              capture_output=True, text=True)

    def test_each_release_is_an_entry_newest_first(self):
        result = self.run_script(CHANGELOG, "1.1.0")
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(self.output, encoding="utf-8") as f:
            text = f.read()
        lines = text.splitlines()
        self.assertEqual([l for l in lines if l.startswith("morlan ")],
                         ["morlan (1.1.0) unstable; urgency=medium", "morlan (1.0.0) unstable; urgency=medium"])
        # The signature's date is the heading's, with its right weekday.
        self.assertEqual([l for l in lines if l.startswith(" -- ")],
                         [" -- %s  Sat, 02 Jan 2027 00:00:00 +0000" % MAINTAINER,
                          " -- %s  Thu, 31 Dec 2026 00:00:00 +0000" % MAINTAINER])
        self.assertNotIn("Not released yet", text)
        self.assertEqual(len([l for l in lines if l.startswith("  * ")]), 3)
        # The item of two lines in the file comes back whole, wrapped.
        first = lines.index("  * A long item that runs on past the width of one line of the Debian")
        wrapped = [lines[first][4:]] + [l[4:] for l in lines[first + 1:first + 3]]
        self.assertEqual(" ".join(wrapped),
                         "A long item that runs on past the width of one line of the Debian changelog, "
                         "continued on a second line of the file, and long enough to wrap twice over "
                         "in the output so that every line is checked.")
        for line in lines:
            self.assertLessEqual(len(line), 80, line)
            if line and not line.startswith(("morlan ", " -- ", "  * ")):
                self.assertTrue(line.startswith("    "), line)

    def test_inputs_that_must_stop_the_package_build(self):
        cases = [
            ("newest release is not the version", CHANGELOG, "1.2.0", "the newest release"),
            ("no release at all", "## Unreleased\n\n- Something.\n", "1.0.0", "no released section"),
            ("heading without a date", "## 1.0.0\n\n- First.\n", "1.0.0", "section heading"),
            ("date that is no date", "## 1.0.0 - 2026-02-30\n\n- First.\n", "1.0.0", "not a date"),
            ("release without items", "## 1.0.0 - 2026-12-31\n", "1.0.0", "no items"),
            ("text outside an item", "## 1.0.0 - 2026-12-31\n\nProse.\n", "1.0.0", "outside"),
        ]
        for name, text, version, message in cases:
            with self.subTest(name):
                result = self.run_script(text, version)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(message, result.stderr)


if __name__ == "__main__":
    unittest.main()
