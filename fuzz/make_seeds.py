#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

    fuzz/make_seeds.py

The seeds are committed; run this again after changing it and commit what
it writes. Jars are made with zipfile, stored and deflated, with and
without zip64 records, so the seeds stay valid archives.
"""
import io
import os
import shutil
import struct
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")
DATE = (2020, 1, 1, 0, 0, 0)


def utf16(*pieces):
    """UTF-16LE units of the pieces, each piece ended by a zero unit but the last."""
    return b"\0\0".join(p.encode("utf-16-le") for p in pieces)


def jar(entries, comment=b"", streamed=False, zip64=False, stub=b""):
    """A jar of (name, bytes, method) entries in the given order."""
    out = io.BytesIO()
    out.write(stub)
    limits = (zipfile.ZIP64_LIMIT, zipfile.ZIP_FILECOUNT_LIMIT)
    if zip64:
        zipfile.ZIP64_LIMIT = 0
        zipfile.ZIP_FILECOUNT_LIMIT = 0
    try:
        target = out
        if streamed:
            class Unseekable:
                def write(self, data):
                    return out.write(data)

                def flush(self):
                    pass
            target = Unseekable()
        with zipfile.ZipFile(target, "w") as archive:
            for name, data, method in entries:
                info = zipfile.ZipInfo(name, date_time=DATE)
                level = 0 if method == DEFLATED_STORED_BLOCKS else None
                info.compress_type = DEFLATED if method == DEFLATED_STORED_BLOCKS else method
                if streamed:
                    with archive.open(info, "w") as entry:
                        entry.write(data)
                else:
                    archive.writestr(info, data, compresslevel=level)
            archive.comment = comment
    finally:
        zipfile.ZIP64_LIMIT, zipfile.ZIP_FILECOUNT_LIMIT = limits
    return out.getvalue()


STORED = zipfile.ZIP_STORED
DEFLATED = zipfile.ZIP_DEFLATED
# Deflated at level 0: a deflate stream of stored blocks, as long as its data.
DEFLATED_STORED_BLOCKS = "deflated, level 0"
MANIFEST = "META-INF/MANIFEST.MF"
# The smallest GIF: a 1x1 image.
GIF = bytes.fromhex("47494638396101000100800000000000ffffff21f90401000000002c00000000010001000002024401003b")


def seeds():
    s = {}

    s["jvm_cfg"] = {
        "default": b"# The VM types, the default first.\n"
                   b"-server KNOWN\n"
                   b"-client IF_SERVER_CLASS -server\n"
                   b"-big ALIASED_TO -server\n"
                   b"-classic WARN\n"
                   b"-native ERROR\n"
                   b"-green IGNORE\n",
        "warnings": b"\n"
                    b" -indented KNOWN\n"
                    b"big KNOWN\n"
                    b"-bare\n"
                    b"-blanks   \t \n"
                    b"-odd SOMETHING\n"
                    b"-lost ALIASED_TO\n"
                    b"-lonely IF_SERVER_CLASS \t\n"
                    b"-warning WARNING trailing words\n"
                    b"-tab\tKNOWN_GOOD\n"
                    b"-last KNOWN",
        "crlf": b"#comment\r\n-server KNOWN\r\n-old ALIASED_TO -server\r\n-fast\tIF_SERVER_CLASS\t-server\r\n",
        "many": b"".join(b"-vm%d KNOWN\n" % i for i in range(25)) + b"-tail ALIASED_TO -vm3\n",
        "comments": b"# only\n# comments\n#-server KNOWN\n",
        "long_line": b"-server KNOWN\n-" + b"x" * 4200 + b" KNOWN\n-after ALIASED_TO -server\n",
    }

    table = s["jvm_cfg"]["default"]
    s["vm_choice"] = {
        "default": table + b"\0core.dmp\n",
        "by_name": table + b"\0-J-Xmx1g\n-J-client\ncore.dmp\n-server\n",
        "alias_warn_ignore": table + b"\0-big\n-J-classic\n-green\n-J-J-big\n",
        "altjvm": table + b"\0-J-XXaltjvm=/opt/vm\n-XXaltjvm=\n-J-XXaltjvm=server\n",
        "error": table + b"\0-native\n",
        "alias_chain": b"-a ALIASED_TO -b\n-b ALIASED_TO -c\n-c KNOWN\n-loop ALIASED_TO -loop\n"
                       b"-dangling ALIASED_TO -nowhere\n\0-a\n-J-loop\n-dangling\n",
        "server_class_default": b"-fast IF_SERVER_CLASS -server\n-server KNOWN\n \tblank\n\0x\n-fast\n",
    }

    s["paths"] = {
        "home": b"/opt/rt/bin/tool\n/usr/bin:/bin\nsh",
        "arch_dir": b"/opt/rt/bin/i386/tool\n/a::/b\n./tool",
        "root_bin": b"/bin/tool\n\nno-such-program",
        "no_bin": b"/opt/rt/tools/tool\nbin:/nonexistent:\n/bin/sh",
        "relative": b"rt/bin/x\n:\n../../x",
        "long": b"/" + b"d/" * 2100 + b"bin/tool\n" + b"/e" * 300 + b"\n" + b"p" * 300,
    }

    s["catalogue"] = {
        "usage": b"usage=Usage: %1 [-options] class [args...]\\n\\\n"
                 b"           (to execute a class)\\n\\\n"
                 b"   or  %1 -jar jarfile [args...]\\n\\\n"
                 b"  path separator %2\n"
                 b"full.version=%2 full version \"%1\"\n",
        "full_version": b"full.version = %2 full version \\u0022%1\\u0022 \\\r\n  continued\r\nusage=u\r\n",
        "escapes": b"usage=caf\\u00e9 caf\xe9 \\u00E9 \\ lead \\n nl \\\\n back \\q \\u12 \\u12G4\n",
        "tabs": b"\tusage\t=\tby tab\t\nusage=second\n",
        "first_is_other": b"# comment\nusageX=no\nusage\nusage==two\n",
        "ends_in_backslash": b"usage=ends in backslash\\",
        "blank_lines": b"x=1\n\n\nusage=after blank lines",
    }

    s["escape"] = {
        "complete": "\\u0041\\u00e9\\uFFFF\\u0000tail".encode("utf-16-le"),
        "incomplete": "\\u12 \\u12G4 \\u\\u004".encode("utf-16-le"),
        "doubled": "\\\\u0041 \\\\\\u0042".encode("utf-16-le"),
        "wide": "\u00e9\u4e2d\\u4E2d\ud800".encode("utf-16-le", "surrogatepass"),
    }

    s["submessage"] = {
        "fallback": utf16("full version: %1 %2 - %1 %2", "JRE 1.6.0 ZOLT linux build", "java"),
        "percents": utf16("%%1 %x %1%2 %", "a%2", "b"),
        "null_args": utf16("only %1 and %2"),
        "one_arg": utf16("Usage: %1 [-options]%", "java"),
        "wide": utf16("\u00e9 %1 \u4e2d %2", "\u00e9", "\u4e2d"),
    }

    s["stack_size"] = {
        "kilo": b"256k", "mega": b"1M", "tera": b"1T", "zero": b"0", "plain": b"131072",
        "two_units": b"12kb", "sign": b"+64k", "blank": b" 64k", "bad_unit": b"64x",
        "huge": b"99999999999999999999k", "empty": b"",
    }

    s["options"] = {
        "typical": b"\n-J-Xmx1g\ncore.dmp\n-J-verbose:gc\n",
        "jar": b"-Xargencoding:utf8 -Xnoargsconversion\n-J-jar\n-J-Xmx1g\napp.jar\nx\n",
        "classpath": b"\n-cp\n-Xmx1g\nMain\n-prof:run.txt\n-oss512k\n-J-classpath\n-J/opt/lib\n",
        "help": b"\n-J-help\n",
        "fullversion": b"\n-J-fullversion\n-fullversion\n",
        "cp_last": b"-Xargencoding\n-Xmx1g\n-cp\n",
        "rows": b"-Xnoargsconversion -Xargencoding\n-version\n-Xjarversion\n-XXsuppressExitMessage\n-X\n"
                b"-verbosegc\n-t\n-tm\n-debug\n-noclassgc\n-verify\n-verifyremote\n-noverify\n"
                b"-checksource\n-cs\n-noasyncgc\n-version:1.6+\n-jre-restrict-search\n"
                b"-no-jre-restrict-search\n-jre-no-restrict-search\n-splash:a.gif\n-d32\n-d64\n-d16\n"
                b"-Xk4\n-Xnoargsconversion\n-Xargencoding\n-Xargencoding:latin\n-Xargencoding:file\n"
                b"-Xargencoding:UTF8\n-Xargencodingx\n-ss1m\n-mx64m\n-ms8m\n-prof\n-profile\n"
                b"-Xmso256k\n-Xoss1m\n-Dx=y\n-?\nMain\narg\n",
        "bare_j": b"\n-J\n-Jfoo\n--J\n-jfoo\n-J-J-x\n",
    }

    manifest = (b"Manifest-Version: 1.0\r\n"
                b"Main-Class: app.Hello\r\n"
                b"JRE-Version: 1.6+ 1.5.0_06\r\n"
                b"JRE-Restrict-Search: TRUE\r\n"
                b"SplashScreen-Image: splash.gif\r\n"
                b"\r\n"
                b"Name: app/Hello.class\r\n"
                b"Main-Class: not.this\r\n")
    continued = (b"Manifest-Version: 1.0\n"
                 b"main-class: com.zolt.jvm.k4.dump.extract.Ma\n"
                 b" in\n"
                 b"jre-version: 1.6*&1.6.0_1\n"
                 b" 0+\n"
                 b"SPLASHSCREEN-IMAGE: a/b.txt\n")
    s["manifest"] = {
        "stored": jar([(MANIFEST, manifest, STORED), ("splash.gif", GIF, STORED),
                       ("app/Hello.class", b"\xca\xfe\xba\xbe", STORED)]),
        "deflated": jar([("META-INF/", b"", STORED), (MANIFEST, continued, DEFLATED),
                         ("a/b.txt", b"text " * 40, DEFLATED)]),
        "no_manifest": jar([("a/b.txt", b"no manifest here\n", DEFLATED)]),
        "zip64": jar([(MANIFEST, b"Main-Class: Z64\rJRE-Version: 1.6\r", DEFLATED),
                      ("splash.gif", GIF, STORED)], zip64=True),
        "stub_and_comment": jar([(MANIFEST, b"Main-Class: Stubbed\n", STORED)],
                                comment=b"PK\x05\x06" + bytes(18) + b" a comment holding an end record", stub=b"#!/bin/sh\nexit 0\n"),
        "streamed": jar([(MANIFEST, b"Main-Class: Streamed\n\nName: x\n", DEFLATED),
                         ("a/b.txt", b"streamed", DEFLATED)], streamed=True),
        "malformed": jar([(MANIFEST, b"Main-Class: ok\nno colon on this line\n", STORED)]),
        "empty_zip": jar([]),
        # Larger than the reader's window and the longest comment, with the
        # manifest behind a deflated entry that spans more than one window.
        # Zeros keep it small in the repository.
        "large": jar([("a/b.txt", bytes(140000), DEFLATED_STORED_BLOCKS),
                      (MANIFEST, b"Main-Class: Large\nSplashScreen-Image: splash.gif\n", DEFLATED),
                      ("splash.gif", GIF, STORED)],
                     comment=bytes(60000)),
    }

    # The same jars, every entry read against the zip model.
    s["zip"] = dict(s["manifest"])

    head = b"Manifest-Version: 1.0\r\nPremain-Class: agent.Agent\r\n"
    s["manifest_lines"] = {
        "crlf": head + b"Boot-Class-Path: b.jar\r\n\r\nName: a/B.class\r\nX-S: 1\r\n\r\n",
        "lf_cr": b"Premain-Class: agent.Agent\nX: 1\rY: 2\n\rName: x\r",
        "unended": head + b"bad",
        "unended_continuation": b"Premain-Class: t.Agent\n cont",
        "continued": b"Premain-Class: com.exa\r\n mple.Agent\r\n  two\r\n",
        "line_512": b"Premain-Class: agent.Agent\r\nX: " + b"x" * 507 + b"\r\n",
        "cr_fills_line": b"Premain-Class: agent.Agent\r\nX: " + b"x" * 508 + b"\r\n",
        "names": b"N" * 70 + b": 70\n_-0: odd\npremain-CLASS: agent.Agent\nPremain-Class: agent.Last\n",
        "refused": b"Premain-Class:agent.Agent\nA.B: x\n\nB: 2\n",
        "nul": b"Premain-Class: agent.A\0gent\npremain-class: agent.Agent\n",
    }

    s["version"] = {
        "own_release": b"1.6.0-internal-6u111-b12\n1.6+\n1.6.1*",
        "prefix": b"1.6.0_10\n1.6*\n1.60",
        "padding": b"1.6\n1.6.0\n1.6.0.0",
        "numbers": b"1.10\n1.9+&1.10*\n1.9",
        "text_part": b"1.6.0-internal\n1.6.0\n1.4.2 1.5+",
        "and_or": b"1.5.0_06\n1.6+&1.6.0_20* 1.5*\n1..6",
        "ill_formed": b"\n+\n1.6+*",
        "trailing": b"1.6 \n1.6+1\n1.6&",
        "long_number": b"1.00000000000000000000000001\n1.1\n1.000000000000000000000000010+",
    }

    s["versions_file"] = {
        "found": b"1.6+\n1.5.0=/nonexistent\n1.6.0_10=@RT\n",
        "odd_lines": b"1.7*\n=@RT\n1.7=\nnoequals\n1.7.0=@RT=x\n1.7.1=@RT\n",
        "exact": b"1.6.0\n1.6=@RT",
        "ill_formed": b"1..6\n1.6=@RT\n",
        "crlf": b"1.6+ 1.5*\r\n1.5.0_06=@RT\r\n",
    }
    elf_header = (b"\x7fELF\x02\x01\x01" + b"\0" * 9 + struct.pack("<HHI", 3, 62, 1) + b"\0" * 40)
    s["diagnose"] = {
        "runtime": b"-J-Xmx64g\n--diagnose\0"
                   b'IMPLEMENTOR="x"\nJAVA_VERSION="17.0.9"\nOS_ARCH="amd64"\nOS_NAME="Linux"\n\0'
                   b"4:memory:/a/b\n1:cpu,cpuacct:/\n0::/user.slice\n\0" + elf_header,
        "other_machine": b"--diagnose\0JAVA_VERSION=\"25\"\nOS_ARCH=aarch64\0"
                         b"0::/\0" + elf_header[:18] + b"\xb7\x00" + elf_header[20:],
        "file_name": b"./--diagnose\0OS_ARCH=\"\0\0not an ELF file",
    }
    return s


def main():
    for target, files in seeds().items():
        directory = os.path.join(CORPUS, target)
        shutil.rmtree(directory, ignore_errors=True)
        os.makedirs(directory)
        for name, data in files.items():
            with open(os.path.join(directory, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
