#!/usr/bin/env python3
"""arm64-sysroot --mend on a tree laid out as dpkg-deb -x lays out a
package: programs that load the tree's own library, reached through a
relative link as the compiler reaches its assembler, and a linker script
that names its libraries by their installed paths. The machine's own
compiler builds the tree, so the programs run and the script is read by a
real linker."""

import os
import shutil
import subprocess
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "arm64-sysroot")
CC = shutil.which("cc")

# Prints, NUL-separated, LD_LIBRARY_PATH and its arguments, argv[0] first.
TOOL = r'''
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
const char *tool_library(void);
int main(int argc, char **argv) {
    if (argc == 2 && strcmp(argv[1], "--version") == 0)
        return puts(tool_library()) < 0;
    const char *path = getenv("LD_LIBRARY_PATH");
    printf("%s%c", path ? path : "", 0);
    for (int i = 0; i < argc; i++)
        printf("%s%c", argv[i], 0);
    return 0;
}
'''
PLAIN = "int main(void) { return 0; }\n"
GREETER = r'''
#include <stdio.h>
const char *greeting(void);
const char *greeting_tail(void);
int main(void) { printf("%s %s\n", greeting(), greeting_tail()); return 0; }
'''
# Where an installed package would have the libraries the script names:
# no machine has this directory.
INSTALLED = "/usr/stub-linux-gnu/lib"


class MendTest(unittest.TestCase):
    def setUp(self):
        self.assertIsNotNone(CC, "no cc on PATH to build the stand-in tree")
        self.tmp = tempfile.TemporaryDirectory()
        self.build()

    def build(self):
        """A tree of its own in a new directory."""
        self.root = tempfile.mkdtemp(dir=self.tmp.name)
        self.tree = os.path.join(self.root, "cross")
        src = self.src = os.path.join(self.root, "src")
        os.makedirs(src)
        self.bin = self.dir("usr/bin")
        self.hostlib = self.dir("usr/lib/x86_64-linux-gnu")
        self.lib = self.dir(INSTALLED.lstrip("/"))
        self.cc(src, "tool_library.c", 'const char *tool_library(void) { return "tool library"; }\n',
                "-shared", "-fPIC", "-Wl,-soname,libtool-arm64.so", "-o", os.path.join(self.hostlib, "libtool-arm64.so"))
        self.cc(src, "tool.c", TOOL, "-o", os.path.join(self.bin, "aarch64-linux-gnu-as"),
                "-L" + self.hostlib, "-ltool-arm64")
        self.cc(src, "plain.c", PLAIN, "-o", os.path.join(self.bin, "aarch64-linux-gnu-gcc-12"))
        tooldir = self.dir("usr/aarch64-linux-gnu/bin")
        os.symlink("../../bin/aarch64-linux-gnu-as", os.path.join(tooldir, "as"))
        self.assembler = os.path.join(tooldir, "as")
        # libgreet.so as glibc's libc.so: the shared library and an archive
        # of what only the archive has, both by installed path.
        self.cc(src, "greet.c", 'const char *greeting(void) { return "shared"; }\n',
                "-shared", "-fPIC", "-Wl,-soname,libgreet.so.1", "-o", os.path.join(self.lib, "libgreet.so.1"))
        self.cc(src, "tail.c", 'const char *greeting_tail(void) { return "archive"; }\n', "-c",
                "-o", os.path.join(src, "tail.o"))
        subprocess.run(["ar", "rc", os.path.join(self.lib, "libgreet_nonshared.a"), os.path.join(src, "tail.o")],
                       check=True)
        self.write("libgreet.so", "/* GNU ld script\n   The shared library, then the archive.  */\n"
                   f"GROUP ( {INSTALLED}/libgreet.so.1 {INSTALLED}/libgreet_nonshared.a )\n")
        # libgcc_s.so's kind: names that the linker searches for itself.
        self.relative = "/* GNU ld script */\nGROUP ( libgreet.so.1 -lgreet_nonshared )\n"
        self.write("libgreet_s.so", self.relative)
        self.greeter = os.path.join(src, "greeter.c")
        with open(self.greeter, "w") as f:
            f.write(GREETER)

    def tearDown(self):
        self.tmp.cleanup()

    def dir(self, relative):
        path = os.path.join(self.tree, relative)
        os.makedirs(path, exist_ok=True)
        return path

    def write(self, name, text):
        with open(os.path.join(self.lib, name), "w") as f:
            f.write(text)

    def cc(self, src, name, text, *args):
        path = os.path.join(src, name)
        with open(path, "w") as f:
            f.write(text)
        subprocess.run([CC, path, *args], check=True)

    def mend(self):
        return subprocess.run([SCRIPT, "--mend", self.tree], capture_output=True, text=True)

    def link(self):
        program = os.path.join(self.root, "greeter")
        result = subprocess.run([CC, self.greeter, "-o", program, "-L" + self.lib, "-lgreet"],
                                capture_output=True, text=True)
        return result, program

    def snapshot(self):
        files = {}
        for top, dirs, names in os.walk(self.tree):
            for name in dirs + names:
                path = os.path.join(top, name)
                if os.path.islink(path):
                    files[path] = ("link", os.readlink(path))
                elif os.path.isfile(path):
                    with open(path, "rb") as f:
                        files[path] = (os.stat(path).st_mode, f.read())
        return files

    def test_the_tools_start_and_link_once_mended(self):
        result = subprocess.run([self.assembler, "--version"], capture_output=True, text=True)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("libtool-arm64.so", result.stderr)
        result, _ = self.link()
        self.assertNotEqual(result.returncode, 0)
        self.assertIn(f"{INSTALLED}/libgreet.so.1", result.stderr)

        result = self.mend()
        self.assertEqual(result.returncode, 0, result.stderr)
        args = ["a b", "", "$HOME", "--"]
        result = subprocess.run([self.assembler, *args], capture_output=True,
                                env=dict(os.environ, LD_LIBRARY_PATH="/the/caller's"))
        self.assertEqual(result.returncode, 0, result.stderr)
        library_path, *argv = result.stdout.decode().split("\0")[:-1]
        # Called by the name it was called under, the caller's directories
        # after the tree's.
        self.assertEqual(argv, [self.assembler, *args])
        self.assertEqual(library_path, self.hostlib + ":/the/caller's")
        with open(os.path.join(self.bin, "aarch64-linux-gnu-gcc-12"), "rb") as f:
            self.assertEqual(f.read(4), b"\x7fELF", "a program that needs none of the tree's libraries is left")

        result, program = self.link()
        self.assertEqual(result.returncode, 0, result.stderr)
        result = subprocess.run([program], capture_output=True, text=True,
                                env=dict(os.environ, LD_LIBRARY_PATH=self.lib))
        self.assertEqual(result.stdout, "shared archive\n")
        with open(os.path.join(self.lib, "libgreet_s.so")) as f:
            self.assertEqual(f.read(), self.relative)

    def test_mending_again_changes_nothing(self):
        self.assertEqual(self.mend().returncode, 0)
        mended = self.snapshot()
        result = self.mend()
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.snapshot(), mended)
        self.assertEqual(subprocess.run([self.assembler, "--version"], capture_output=True).returncode, 0)

    def test_what_cannot_work_fails_the_mending(self):
        # A script that names a file the tree lacks; a tool whose other
        # library is on no machine.
        def missing_file():
            self.write("libgone.so", f"GROUP ( {INSTALLED}/libgone.so.1 )\n")
            return f"{INSTALLED}/libgone.so.1"

        def missing_library():
            src = self.src
            gone = os.path.join(src, "libgone-arm64.so")
            self.cc(src, "gone.c", "int gone(void) { return 0; }\n", "-shared", "-fPIC",
                    "-Wl,-soname,libgone-arm64.so", "-o", gone)
            self.cc(src, "objdump.c", TOOL, "-o", os.path.join(self.bin, "aarch64-linux-gnu-objdump"),
                    "-L" + self.hostlib, "-L" + src, "-ltool-arm64", "-Wl,--no-as-needed", "-lgone-arm64")
            os.unlink(gone)
            return "aarch64-linux-gnu-objdump"

        for make in (missing_file, missing_library):
            with self.subTest(make.__name__):
                self.build()
                named = make()
                result = self.mend()
                self.assertEqual(result.returncode, 1)
                self.assertIn(named, result.stderr)
                self.assertFalse(os.path.exists(os.path.join(self.tree, ".mended")))


if __name__ == "__main__":
    unittest.main()
