#!/usr/bin/env python3
"""Fails when a program or library of a 32-bit build imports one of the C
library's 32-bit-offset file functions (open, stat, pread, readdir, ...)
instead of its large-file twin (open64, stat64, ...): on a file past 2 GiB,
or one whose inode number needs more than 32 bits, those fail with
EOVERFLOW.

    large_file_imports.py <readelf> <libc.so.6> <ELF file>...

Which names have a twin comes from the C library itself: a function F is a
32-bit-offset one when the library also exports F with "64" written into
its name (open64, __open64_2, readdir64_r, fts64_open)."""

import subprocess
import sys

# Names whose 64 is the width of _Float64, not of an offset: strtof64,
# wcstof64_l, strfromf64.
FLOAT_CONVERSIONS = ("strtof", "strtof_l", "wcstof", "wcstof_l", "strfromf")
# The twins any C library of a 32-bit system has: without them the list
# read from it is not to be trusted.
EXPECTED = {"open", "stat", "fstat", "lstat", "pread", "readdir", "lseek", "mmap"}


def dynamic_symbols(readelf, path):
    """(name, defined) for each entry of the dynamic symbol table."""
    text = subprocess.run([readelf, "--dyn-syms", "-W", path], check=True,
                          capture_output=True, text=True).stdout
    for line in text.splitlines():
        fields = line.split()
        # "Num: Value Size Type Bind Vis Ndx Name"
        if len(fields) >= 8 and fields[0].endswith(":") and fields[0][:-1].isdigit():
            yield fields[7].split("@")[0], fields[6] != "UND"


def elf_class(readelf, path):
    text = subprocess.run([readelf, "-hW", path], check=True, capture_output=True, text=True).stdout
    for line in text.splitlines():
        if line.strip().startswith("Class:"):
            return line.split(":", 1)[1].strip()
    return ""


def small_offset_functions(readelf, libc):
    exported = {name for name, defined in dynamic_symbols(readelf, libc) if defined}
    small = set()
    for name in exported:
        at = name.find("64")
        while at != -1:
            twin_of = name[:at] + name[at + 2:]
            if twin_of in exported and twin_of not in FLOAT_CONVERSIONS:
                small.add(twin_of)
            at = name.find("64", at + 1)
    return small


def main(argv):
    if len(argv) < 4:
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    readelf, libc, files = argv[1], argv[2], argv[3:]
    small = small_offset_functions(readelf, libc)
    if not EXPECTED <= small:
        print(f"{libc}: no large-file twins of {', '.join(sorted(EXPECTED - small))}; "
              "is it a 32-bit C library?", file=sys.stderr)
        return 1
    failed = []
    for path in files:
        if elf_class(readelf, path) != "ELF32":
            failed.append(f"{path}: not a 32-bit ELF file")
            continue
        imported = sorted({name for name, defined in dynamic_symbols(readelf, path)
                           if not defined and name in small})
        if imported:
            failed.append(f"{path}: {', '.join(imported)}")
    if failed:
        print("32-bit-offset functions imported (the build lacks -D_FILE_OFFSET_BITS=64):",
              *failed, sep="\n  ", file=sys.stderr)
        return 1
    print(f"{len(files)} programs and libraries import only large-file functions "
          f"({len(small)} names checked)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
