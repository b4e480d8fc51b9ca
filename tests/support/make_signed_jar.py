#!/usr/bin/env python3
"""Writes a jar laid out as a signing tool leaves it, with zipfile.

    make_signed_jar.py OUT COUNT MANIFEST_STORED [SOURCE_JAR] -- ATTRIBUTE...

The manifest comes first: a main section of "Manifest-Version: 1.0" and
the ATTRIBUTE lines ("Name: value"), then one section per entry with the
entry's name and its SHA-256 digest, CR LF line ends throughout. The
entries are those of SOURCE_JAR (its manifest left out) followed by COUNT
generated class files. The manifest is deflated unless MANIFEST_STORED is
1; the generated entries are stored.
"""
import base64
import hashlib
import sys
import zipfile

FIXED_TIME = (2020, 1, 1, 0, 0, 0)
MANIFEST = "META-INF/MANIFEST.MF"


def main(argv):
    split = argv.index("--")
    out, count, manifest_stored = argv[1], int(argv[2]), argv[3] == "1"
    source = argv[4] if split > 4 else None
    attributes = argv[split + 1:]

    entries = []
    if source:
        with zipfile.ZipFile(source) as jar:
            for info in jar.infolist():
                if info.filename != MANIFEST:
                    entries.append((info.filename, jar.read(info), zipfile.ZIP_DEFLATED))
    for i in range(count):
        name = "org/sample/p%03d/Entry%05d.class" % (i % 1000, i)
        entries.append((name, b"\xca\xfe\xba\xbe" + i.to_bytes(4, "big"), zipfile.ZIP_STORED))

    lines = ["Manifest-Version: 1.0"] + attributes + [""]
    for name, data, _ in entries:
        digest = base64.b64encode(hashlib.sha256(data).digest()).decode("ascii")
        lines += ["Name: " + name, "SHA-256-Digest: " + digest, ""]
    manifest = "".join(line + "\r\n" for line in lines).encode("utf-8")

    with zipfile.ZipFile(out, "w") as jar:
        info = zipfile.ZipInfo(MANIFEST, date_time=FIXED_TIME)
        info.compress_type = zipfile.ZIP_STORED if manifest_stored else zipfile.ZIP_DEFLATED
        jar.writestr(info, manifest)
        for name, data, method in entries:
            info = zipfile.ZipInfo(name, date_time=FIXED_TIME)
            info.compress_type = method
            jar.writestr(info, data)


if __name__ == "__main__":
    main(sys.argv)
