#!/usr/bin/env python3
"""Checks the jars that mkjar.py writes: what a manifest reader and the
launcher's jar code rely on."""

import os
import subprocess
import sys
import tempfile
import unittest
import zipfile

MKJAR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "mkjar.py")


def mkjar(out, classes, *attrs, attrs_file=None):
    cmd = [sys.executable, MKJAR, "--output", out, "--classes", classes]
    if attrs_file:
        cmd += ["--attrs", attrs_file]
    for a in attrs:
        cmd += ["--attr", a]
    return subprocess.run(cmd, capture_output=True, text=True)


class MkjarTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.classes = os.path.join(self.tmp.name, "classes")
        for rel, data in [("b/B.class", b"B" * 200), ("a/A.class", b"A" * 200), ("a/z/Z.class", b"Z")]:
            path = os.path.join(self.classes, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
        self.jar = os.path.join(self.tmp.name, "out.jar")

    def tearDown(self):
        self.tmp.cleanup()

    def manifest(self):
        with zipfile.ZipFile(self.jar) as z:
            return z.read("META-INF/MANIFEST.MF")

    def test_manifest_first_then_sorted_entries_all_deflated(self):
        self.assertEqual(mkjar(self.jar, self.classes, "Main-Class: app.Hello").returncode, 0)
        with zipfile.ZipFile(self.jar) as z:
            infos = z.infolist()
            self.assertEqual([i.filename for i in infos],
                             ["META-INF/MANIFEST.MF", "a/A.class", "a/z/Z.class", "b/B.class"])
            self.assertTrue(all(i.compress_type == zipfile.ZIP_DEFLATED for i in infos))
            self.assertEqual(z.read("a/A.class"), b"A" * 200)

    def test_manifest_text(self):
        attrs_file = os.path.join(self.tmp.name, "attrs")
        with open(attrs_file, "w") as f:
            f.write("Implementation-Version: 1.0\n\n")
        mkjar(self.jar, self.classes, "Main-Class: app.Hello", attrs_file=attrs_file)
        self.assertEqual(self.manifest(),
                         b"Manifest-Version: 1.0\r\nImplementation-Version: 1.0\r\n"
                         b"Main-Class: app.Hello\r\n\r\n")

    def test_no_attributes(self):
        mkjar(self.jar, self.classes)
        self.assertEqual(self.manifest(), b"Manifest-Version: 1.0\r\n\r\n")

    def test_long_attributes_wrap_at_72_bytes_without_splitting_utf8(self):
        name = "Implementation-Version: "
        # values that put the attribute at and around one and two full lines,
        # and one with two-byte characters across the first cut
        values = ["x" * (n - len(name)) for n in (72, 73, 143, 144, 145, 215)]
        values.append("v" + "\u00e9" * 40 + "x" * 80)
        for value in values:
            with self.subTest(length=len(name + value)):
                mkjar(self.jar, self.classes, name + value)
                lines = self.manifest().split(b"\r\n")
                self.assertTrue(all(len(l) <= 72 for l in lines), [len(l) for l in lines])
                attr = [l for l in lines[1:] if l]
                self.assertTrue(all(l.startswith(b" ") for l in attr[1:]))
                joined = attr[0] + b"".join(l[1:] for l in attr[1:])
                self.assertEqual(joined.decode("utf-8"), name + value)

    def test_equal_inputs_give_equal_jars(self):
        mkjar(self.jar, self.classes, "A: 1")
        first = open(self.jar, "rb").read()
        os.utime(os.path.join(self.classes, "a/A.class"), (0, 0))
        mkjar(self.jar, self.classes, "A: 1")
        self.assertEqual(open(self.jar, "rb").read(), first)

    def test_rejects_a_line_that_is_not_an_attribute(self):
        for bad in ["no colon", ": empty name", " Lead: blank"]:
            with self.subTest(bad=bad):
                result = mkjar(self.jar, self.classes, bad)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn("not a manifest attribute", result.stderr)


if __name__ == "__main__":
    unittest.main()
