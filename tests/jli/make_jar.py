#!/usr/bin/env python3
"""Writes a jar with zipfile, for the launcher library's tests.

    make_jar.py OUT [--streamed] [--zip64] [--comment-hex HEX]
                (--stored|--deflated NAME FILE)...

Each entry NAME gets the bytes of FILE, stored or deflated, in the order
given. --streamed writes to an unseekable stream, so that every entry
carries a data descriptor and its local header holds no sizes. --zip64
forces zip64 records: extra fields with the sizes and offsets, and the
zip64 end record. --comment-hex sets the archive comment.
"""
import sys
import zipfile


class Unseekable:
    def __init__(self, stream):
        self.stream = stream

    def write(self, data):
        return self.stream.write(data)

    def flush(self):
        self.stream.flush()


def main(argv):
    out = argv[1]
    streamed = False
    zip64 = False
    comment = b""
    entries = []
    i = 2
    while i < len(argv):
        arg = argv[i]
        if arg == "--streamed":
            streamed = True
            i += 1
        elif arg == "--zip64":
            zipfile.ZIP64_LIMIT = 0
            zipfile.ZIP_FILECOUNT_LIMIT = 0
            zip64 = True
            i += 1
        elif arg == "--comment-hex":
            comment = bytes.fromhex(argv[i + 1])
            i += 2
        elif arg in ("--stored", "--deflated"):
            method = zipfile.ZIP_STORED if arg == "--stored" else zipfile.ZIP_DEFLATED
            entries.append((argv[i + 1], argv[i + 2], method))
            i += 3
        else:
            sys.exit("make_jar.py: unknown argument " + arg)
    with open(out, "wb") as raw:
        target = Unseekable(raw) if streamed else raw
        with zipfile.ZipFile(target, "w") as jar:
            for name, source, method in entries:
                info = zipfile.ZipInfo(name, date_time=(2020, 1, 1, 0, 0, 0))
                info.compress_type = method
                with open(source, "rb") as f:
                    data = f.read()
                with jar.open(info, "w", force_zip64=zip64) as entry:
                    entry.write(data)
            jar.comment = comment


if __name__ == "__main__":
    main(sys.argv)
