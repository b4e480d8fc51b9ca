#!/usr/bin/env python3
"""Reads each jar named on the command line with zipfile, as a second
opinion on the launcher library, and prints one record per jar:

    P <path>
    S ok | nomanifest | malformed | badzip
    M <Main-Class>            when present
    V <JRE-Version>           when present
    R                         when JRE-Restrict-Search is "true", any case
    I <SplashScreen-Image>    when present
    E

Main section only: names compared without regard to case, a line that
begins with one blank continues the one before, lines end in LF, CR LF or
CR, and the section ends at the first empty line. Values are written as
raw bytes.
"""
import re
import sys
import zipfile

FIELDS = {b"main-class": b"M", b"jre-version": b"V", b"splashscreen-image": b"I"}


def main_section(text):
    lines = []
    for line in re.split(b"\r\n|\r|\n", text):
        if line == b"":
            break
        if line.startswith(b" "):
            if not lines:
                return None
            lines[-1] += line[1:]
        else:
            lines.append(line)
    attributes = {}
    for line in lines:
        name, colon, value = line.partition(b":")
        if not colon or not name:
            return None
        if value.startswith(b" "):
            value = value[1:]
        attributes[name.lower()] = value
    return attributes


def record(path):
    out = [b"P " + path.encode()]
    try:
        with zipfile.ZipFile(path) as jar:
            try:
                text = jar.read("META-INF/MANIFEST.MF")
            except KeyError:
                return out + [b"S nomanifest"]
    except (zipfile.BadZipFile, OSError, EOFError):
        return out + [b"S badzip"]
    attributes = main_section(text)
    if attributes is None:
        return out + [b"S malformed"]
    out.append(b"S ok")
    for name, key in FIELDS.items():
        if name in attributes:
            out.append(key + b" " + attributes[name])
    if attributes.get(b"jre-restrict-search", b"").lower() == b"true":
        out.append(b"R")
    return out


def main():
    for path in sys.argv[1:]:
        for line in record(path) + [b"E"]:
            sys.stdout.buffer.write(line + b"\n")


if __name__ == "__main__":
    main()
