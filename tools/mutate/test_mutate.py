#!/usr/bin/env python3
"""tools/mutate/mutate on a small tree of its own: a C file whose mutants
are each caught, missed, timed out, flaky, listed equivalent, not built or
on a line no test runs, and a suite that does not pass unmutated."""

import os
import re
import subprocess
import sys
import tempfile
import textwrap
import unittest

TOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "mutate")

CALC = """\
int add(int a, int b)
{
    return a + b;
}

int clamp(int x)
{
    if (x > 10)
        return 10;
    return x;
}

int steps(int n)
{
    int s = 0;
    while (n > 0) {
        n -= 1;
        s++;
    }
    return s;
}

int seven(void)
{
    return 7;
}

static const int table[2] = {4, 5};

int first(void)
{
    return table[0];
}

int unused(int x)
{
    if (x < 3)
        return 1;
    return 0;
}
"""

# One program per test; "flaky" fails on a wrong value only the first time
# it sees that value, as a test that depends on timing would.
TESTS = {
    "add": "return add(2, 3) == 5 && add(-4, 4) == 0 ? 0 : 1;",
    "clamp": "return clamp(20) == 10 && clamp(3) == 3 ? 0 : 1;",
    "steps": "return steps(3) == 3 ? 0 : 1;",
    "first": "return first() == 4 ? 0 : 1;",
    "flaky": textwrap.dedent("""\
        if (seven() == 7)
            return 0;
        char path[512];
        snprintf(path, sizeof path, "%s-%d", argv[1], seven());
        FILE *seen = fopen(path, "r");
        if (seen != NULL) {
            fclose(seen);
            return 0;
        }
        seen = fopen(path, "w");
        if (seen != NULL)
            fclose(seen);
        return 1;"""),
    "broken_on_request": 'return getenv("FAKE_BREAK") != NULL;',
}

CMAKE = """\
cmake_minimum_required(VERSION 3.16)
project(fake C)
enable_testing()
add_library(calc STATIC src/calc.c)
target_compile_options(calc PRIVATE -Werror)
foreach(t {tests})
  add_executable(t_${{t}} tests/${{t}}.c)
  target_link_libraries(t_${{t}} PRIVATE calc)
  add_test(NAME ${{t}} COMMAND t_${{t}} ${{CMAKE_BINARY_DIR}}/seen)
endforeach()
"""

EQUIVALENT = """\
# clamp(10) is 10 either way
file: src/calc.c
line:     if (x > 10)
mutant:     if (x >= 10)
why: at 10 both return 10

# gone from the code
file: src/calc.c
line:     return a - b;
mutant:     return a + b;
why: stale
"""

SETTINGS = """\
{
  "root": ".",
  "sources": ["src"],
  "suffixes": [".c"],
  "equivalent_list": "equivalent.txt",
  "hand_list": "mutants.txt",
  "unseeing_tests": "",
  "work_configure": ["-DCMAKE_BUILD_TYPE=Debug"],
  "coverage_configure": ["-DCMAKE_BUILD_TYPE=Debug", "-DCMAKE_C_FLAGS=--coverage",
                         "-DCMAKE_EXE_LINKER_FLAGS=--coverage"],
  "coverage_unmapped_tests": "",
  "reference_configure": [["-DCMAKE_BUILD_TYPE=Release"]],
  "sanitize_configure": null
}
"""

HAND = """\
id: clamp-bound
file: src/calc.c
find: if (x > 10)
replace: if (x > 10 && x < 100)

id: first-index
file: src/calc.c
find: return table[0];
replace: return table[1];
"""

LINE = re.compile(r"^(g-\w+|[\w-]+) src/calc\.c:(\d+)\s+(\S+)\s+(caught \(asan\)|not covered|not built|same code|"
                  r"\S+)\s+\d+ s\s*(.*)$")


def make_tree(root):
    os.makedirs(os.path.join(root, "src"))
    os.makedirs(os.path.join(root, "tests"))
    with open(os.path.join(root, "src", "calc.c"), "w") as f:
        f.write(CALC)
    for name, body in TESTS.items():
        with open(os.path.join(root, "tests", name + ".c"), "w") as f:
            f.write("#include <stdio.h>\n#include <stdlib.h>\nint add(int, int); int clamp(int);\n"
                    "int steps(int); int seven(void); int first(void);\n"
                    "int main(int argc, char **argv)\n{\n    (void)argc; (void)argv;\n" +
                    textwrap.indent(body, "    ") + "\n}\n")
    with open(os.path.join(root, "CMakeLists.txt"), "w") as f:
        f.write(CMAKE.format(tests=" ".join(TESTS)))
    for name, text in (("equivalent.txt", EQUIVALENT), ("settings.json", SETTINGS), ("mutants.txt", HAND)):
        with open(os.path.join(root, name), "w") as f:
            f.write(text)


def mutate(root, *args, env=None):
    return subprocess.run([sys.executable, TOOL, "--settings", os.path.join(root, "settings.json"),
                           "--work", os.path.join(root, "build-mutate"), "--workers", "2",
                           "--timeout", "10", *args],
                          capture_output=True, text=True, env=env, timeout=600)


def outcomes(stdout):
    """line number -> {(operator, verdict, test)} of the run's lines."""
    found = {}
    for line in stdout.splitlines():
        m = LINE.match(line)
        if m:
            found.setdefault(int(m.group(2)), set()).add((m.group(3), m.group(4), m.group(5).strip()))
    return found


class MutateOnASmallTree(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.root = cls.tmp.name
        make_tree(cls.root)
        cls.first = mutate(cls.root)
        cls.second = mutate(cls.root)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def verdicts(self, line):
        return {(op, verdict) for op, verdict, _ in outcomes(self.first.stdout).get(line, ())}

    def test_each_outcome_where_the_tree_puts_it(self):
        out = self.first.stdout
        self.assertEqual(self.first.returncode, 1, out + self.first.stderr)
        by_line = outcomes(out)
        # add: a wrong sum is caught, by the test named.
        self.assertIn(("term-dropped", "caught", "add"), by_line[3])
        # clamp: a bound the test does not reach survives the whole suite.
        self.assertIn(("literal+1", "MISSED"), self.verdicts(8))
        # steps: n -= 0 never ends; the run is killed and not counted caught.
        self.assertIn(("literal-1", "timeout"), self.verdicts(17))
        # seven: the test fails once per wrong value, then passes.
        self.assertEqual({v for _, v in self.verdicts(25)}, {"flaky"})
        # table[2] = {4, 5} as table[1]: too many initialisers.
        self.assertIn(("literal-1", "not built"), self.verdicts(28))
        # unused: no test runs it, so none of its mutants is built.
        self.assertEqual({v for _, v in self.verdicts(37)}, {"not covered"})
        # the listed equivalent is not run, the stale entry is named.
        self.assertNotIn(("comparison", "MISSED"), self.verdicts(8))
        self.assertRegex(out, r"equivalent\.txt:\d+: matches no mutant any more")
        self.assertRegex(out, r"\nall\s.*%")

    def test_a_second_run_redoes_only_the_survivors(self):
        out = self.second.stdout
        self.assertRegex(out, r"\d+ to judge, (\d+) of them as an earlier run judged")
        reused = int(re.search(r"(\d+) of them as an earlier run judged", out).group(1))
        self.assertGreater(reused, 0)
        # caught ones come from the cache, so no line of the run names them
        self.assertNotIn(("term-dropped", "caught", "add"), outcomes(out).get(3, set()))
        self.assertEqual(re.search(r"score [\d.]+%", self.first.stdout).group(0),
                         re.search(r"score [\d.]+%", out).group(0))

    def test_an_entry_that_names_two_mutants_silences_neither(self):
        with open(os.path.join(self.root, "src", "calc.c")) as f:
            text = f.read()
        twice = os.path.join(self.root, "twice")
        os.makedirs(os.path.join(twice, "src"))
        make_tree_copy = text + "\nint clamp2(int x)\n{\n    if (x > 10)\n        return 10;\n    return x;\n}\n"
        for name in ("equivalent.txt", "settings.json", "mutants.txt", "CMakeLists.txt"):
            with open(os.path.join(self.root, name)) as f, open(os.path.join(twice, name), "w") as g:
                g.write(f.read())
        with open(os.path.join(twice, "src", "calc.c"), "w") as f:
            f.write(make_tree_copy)
        listed = mutate(twice, "--list")
        self.assertEqual(listed.returncode, 0, listed.stdout + listed.stderr)
        self.assertRegex(listed.stdout, r"equivalent\.txt:\d+: matches 2 mutants \(src/calc\.c lines 8, \d+\); "
                                        r"add occurrence: N")

    def test_an_unmutated_suite_that_fails_stops_the_run(self):
        broken = mutate(self.root, "--file", "src/calc.c", env=dict(os.environ, FAKE_BREAK="1"))
        self.assertEqual(broken.returncode, 2, broken.stdout)
        self.assertRegex(broken.stdout, r"the unmutated suite does not pass here: broken_on_request")

    def test_a_run_that_counts_nothing_fails(self):
        empty = mutate(self.root, "--op", "status")
        self.assertEqual(empty.returncode, 2, empty.stdout)
        self.assertIn("no mutants", empty.stdout)

    def test_the_hand_written_list_is_judged_alike(self):
        hand = mutate(self.root, "--hand")
        by_id = {m.group(1): m.group(4) for m in map(LINE.match, hand.stdout.splitlines()) if m}
        self.assertEqual(by_id, {"clamp-bound": "MISSED", "first-index": "caught"}, hand.stdout)
        overlap = mutate(self.root, "--overlap")
        self.assertIn("1 of 2 hand-written mutants are in the generated set", overlap.stdout)


if __name__ == "__main__":
    unittest.main()
