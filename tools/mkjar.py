#!/usr/bin/env python3
"""Packs a directory of classes into a jar.

usage: mkjar.py --output <jar> --classes <dir> [--attrs <file>] [--attr "Name: value"]...

The manifest comes first, then every file below <dir> in sorted order, all
deflated and stamped with one fixed time so that equal inputs give equal jars.
An attribute file holds one "Name: value" per line; blank lines are skipped.
"""

import argparse
import os
import sys
import zipfile

FIXED_TIME = (2000, 1, 1, 0, 0, 0)
MAX_LINE = 72  # bytes per manifest line, line end excluded


def manifest_lines(attr):
    """Splits one attribute into lines of at most 72 bytes; continuations begin with a blank."""
    data = attr.encode("utf-8")
    lines = []
    while True:
        room = MAX_LINE if not lines else MAX_LINE - 1
        if len(data) <= room:
            lines.append(data)
            return [line if i == 0 else b" " + line for i, line in enumerate(lines)]
        cut = room
        # never split a UTF-8 sequence
        while cut > 0 and (data[cut] & 0xC0) == 0x80:
            cut -= 1
        lines.append(data[:cut])
        data = data[cut:]


def build_manifest(attrs):
    out = [b"Manifest-Version: 1.0"]
    for attr in attrs:
        name, sep, _ = attr.partition(":")
        if not sep or not name.strip() or name != name.strip():
            sys.exit("mkjar.py: not a manifest attribute: %r" % attr)
        out.extend(manifest_lines(attr))
    return b"".join(line + b"\r\n" for line in out) + b"\r\n"


def add(jar, name, data):
    info = zipfile.ZipInfo(name, date_time=FIXED_TIME)
    info.compress_type = zipfile.ZIP_DEFLATED
    info.external_attr = 0o644 << 16
    jar.writestr(info, data)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--output", required=True)
    parser.add_argument("--classes", required=True)
    parser.add_argument("--attrs", help="file of attributes, one a line")
    parser.add_argument("--attr", action="append", default=[])
    opts = parser.parse_args()

    attrs = []
    if opts.attrs:
        with open(opts.attrs, encoding="utf-8") as f:
            attrs.extend(line.rstrip("\r\n") for line in f if line.strip())
    attrs.extend(opts.attr)

    files = []
    for root, dirs, names in os.walk(opts.classes):
        dirs.sort()
        for name in names:
            path = os.path.join(root, name)
            files.append((os.path.relpath(path, opts.classes).replace(os.sep, "/"), path))
    files.sort()

    tmp = opts.output + ".tmp"
    with zipfile.ZipFile(tmp, "w") as jar:
        add(jar, "META-INF/MANIFEST.MF", build_manifest(attrs))
        for name, path in files:
            if name.upper() == "META-INF/MANIFEST.MF":
                continue
            with open(path, "rb") as f:
                add(jar, name, f.read())
    os.replace(tmp, opts.output)


if __name__ == "__main__":
    main()
