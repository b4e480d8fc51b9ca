#!/usr/bin/env python3
"""Writes the Debian changelog of the package from CHANGELOG.md.

usage: deb-changelog.py --changelog CHANGELOG.md --package NAME --version V
                        --maintainer "Name <address>" --output FILE

Each released section of CHANGELOG.md, headed "## <version> - <YYYY-MM-DD>",
becomes one entry, newest first, its bullets the entry's items; the section
"## Unreleased" is left out until it is released under a version. The newest
released version must be the package's: a release that bumps the version and
forgets the changelog fails the package build. The dates come from the file,
so the output depends on nothing but its inputs.
"""

import argparse
import datetime
import email.utils
import re
import sys
import textwrap

HEADING = re.compile(r"^## (?P<version>[0-9][0-9A-Za-z.+~-]*) - (?P<date>\d{4}-\d{2}-\d{2})\s*$")
UNRELEASED = re.compile(r"^## Unreleased\s*$")
WIDTH = 78  # Debian's tools warn past 80 columns


def fail(message):
    sys.exit("deb-changelog.py: " + message)


def sections(text):
    """Yields (version, date, [item]) for each released section, in file order."""
    current = None
    for number, line in enumerate(text.splitlines(), 1):
        heading = HEADING.match(line)
        if heading or UNRELEASED.match(line) or line.startswith("## "):
            if current and current[0]:
                yield current
            if heading:
                current = (heading["version"], heading["date"], [])
            elif UNRELEASED.match(line):
                current = (None, None, [])
            else:
                fail("line %d: a section heading is '## <version> - <YYYY-MM-DD>' or '## Unreleased'" % number)
            continue
        if current is None:
            continue
        stripped = line.strip()
        if line.startswith("- "):
            current[2].append(stripped[2:])
        elif stripped and current[2] and line.startswith("  "):
            current[2][-1] += " " + stripped  # continuation of the item above
        elif stripped and not stripped.startswith("#"):
            fail("line %d: text outside a '- ' item" % number)
    if current and current[0]:
        yield current


def entry(package, version, date, items, maintainer):
    try:
        day = datetime.datetime.strptime(date, "%Y-%m-%d").replace(tzinfo=datetime.timezone.utc)
    except ValueError:
        fail("%s: not a date: %s" % (version, date))
    if not items:
        fail("%s: no items" % version)
    lines = ["%s (%s) unstable; urgency=medium" % (package, version), ""]
    for item in items:
        lines.extend(textwrap.wrap(item, WIDTH, initial_indent="  * ", subsequent_indent="    ",
                                   break_on_hyphens=False))
    lines.append("")
    lines.append(" -- %s  %s" % (maintainer, email.utils.format_datetime(day)))
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--changelog", required=True)
    parser.add_argument("--package", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--maintainer", required=True)
    parser.add_argument("--output", required=True)
    opts = parser.parse_args()

    with open(opts.changelog, encoding="utf-8") as f:
        released = list(sections(f.read()))
    if not released:
        fail("%s has no released section" % opts.changelog)
    if released[0][0] != opts.version:
        fail("the newest release in %s is %s, the package's version %s" % (opts.changelog, released[0][0], opts.version))
    text = "\n".join(entry(opts.package, version, date, items, opts.maintainer) for version, date, items in released)
    with open(opts.output, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
