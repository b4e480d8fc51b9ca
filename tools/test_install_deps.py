#!/usr/bin/env python3
"""Runs install-deps against stand-ins for dpkg-query, apt-get and apt-cache
on PATH: what it asks the package tools to do for a machine that has
everything, one that lacks packages, and plans that must be refused."""

import json
import os
import subprocess
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "install-deps")

# One stand-in serves the three tools, by the name it is called under. The
# machine's packages and the archive's answers come from $FAKE_STATE; each
# call is appended to $FAKE_LOG as one JSON line.
FAKE = r'''#!/usr/bin/env python3
import json, os, sys
tool = os.path.basename(sys.argv[0])
args = sys.argv[1:]
state = json.load(open(os.environ["FAKE_STATE"]))
with open(os.environ["FAKE_LOG"], "a") as log:
    log.write(json.dumps([tool] + args) + "\n")
installed = state["installed"]  # name -> provides
if tool == "dpkg-query":
    fmt = next(a[3:] for a in args if a.startswith("-f="))
    names = [a for a in args if not a.startswith("-")]
    for name in names or list(installed):
        if name not in installed:
            sys.exit(1)
        sys.stdout.write(fmt.replace("${Status}", "install ok installed").replace("${Package}", name)
                         .replace("${Provides}", installed[name]).replace("\\t", "\t").replace("\\n", "\n"))
elif tool == "apt-cache":
    if args[0] == "showpkg":
        print("Package: " + args[1] + "\nReverse Provides: ")
        for name in state["archive"]:
            print(name + " 1.0 (= )")
    elif args[0] == "show":
        print("Package: " + args[-1] + "\nProvides: " + state["archive"].get(args[-1], ""))
elif tool == "apt-get":
    if "-s" in args:
        print(state.get("plan", "Inst something (1.0 Debian:12)"))
        sys.exit(state.get("plan_status", 0))
'''

JDK_PROVIDES = "java-compiler, java-sdk-headless (= 17), java17-sdk-headless"


def listed_packages():
    """The names of the script's one list, `packages=( ... )`."""
    with open(SCRIPT) as f:
        text = f.read()
    body = text[text.index("\npackages=(") + len("\npackages=("):]
    body = body[:body.index("\n)")]
    return [word for line in body.splitlines() for word in line.split("#")[0].split()]


EVERYTHING = listed_packages()
# The archive's providers of the virtual name: a package that only depends
# on a development kit, and the kit.
ARCHIVE = {"default-kit": "java17-sdk-headless, java-sdk-headless", "kit-17": JDK_PROVIDES}


class InstallDepsTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        bindir = os.path.join(self.tmp.name, "bin")
        os.mkdir(bindir)
        for tool in ("dpkg-query", "apt-get", "apt-cache"):
            path = os.path.join(bindir, tool)
            with open(path, "w") as f:
                f.write(FAKE)
            os.chmod(path, 0o755)
        self.state = os.path.join(self.tmp.name, "state.json")
        self.log = os.path.join(self.tmp.name, "log")
        self.env = {"PATH": bindir + ":/usr/bin:/bin", "FAKE_STATE": self.state, "FAKE_LOG": self.log}

    def tearDown(self):
        self.tmp.cleanup()

    def run_script(self, installed, *args, **archive_answers):
        with open(self.state, "w") as f:
            json.dump(dict(installed=installed, archive=ARCHIVE, **archive_answers), f)
        if os.path.exists(self.log):
            os.unlink(self.log)
        result = subprocess.run([SCRIPT, *args], env=self.env, capture_output=True, text=True)
        calls = []
        if os.path.exists(self.log):
            with open(self.log) as f:
                calls = [json.loads(line) for line in f]
        return result, [c for c in calls if c[0] == "apt-get"]

    def machine(self, missing=()):
        installed = {name: "" for name in EVERYTHING if name not in missing}
        if "jdk" not in missing:
            installed["some-kit"] = JDK_PROVIDES
        return installed

    def test_a_complete_machine_is_left_alone(self):
        result, apt = self.run_script(self.machine())
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(apt, [])
        self.assertIn("some-kit", result.stderr)

    def test_only_the_missing_packages_are_installed_never_upgraded(self):
        result, apt = self.run_script(self.machine(missing=("valgrind", "jdk")))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual([c[1:] for c in apt if "update" in c], [["-q", "-o", "DPkg::Lock::Timeout=600", "update"]])
        installs = [c for c in apt if "install" in c]
        self.assertEqual(len(installs), 2, apt)
        simulated, real = installs
        self.assertIn("-s", simulated)
        self.assertNotIn("-s", real)
        for call in installs:
            self.assertIn("--no-upgrade", call)
            # The kit itself, found by what it provides, not the package
            # that only depends on it.
            self.assertEqual(call[-2:], ["valgrind", "kit-17"])

    def test_a_plan_that_upgrades_or_fails_installs_nothing(self):
        for answers in ({"plan": "Inst libc6 [2.36-9] (2.36-10 Debian:12)\nInst valgrind (1:3.19 Debian:12)"},
                        {"plan": "E: Unable to locate package valgrind", "plan_status": 100}):
            result, apt = self.run_script(self.machine(missing=("valgrind",)), **answers)
            self.assertEqual(result.returncode, 1, answers)
            self.assertEqual([c for c in apt if "install" in c and "-s" not in c], [], answers)
            self.assertIn(answers["plan"].splitlines()[0], result.stderr)

    def test_simulate_plans_the_whole_list_and_installs_nothing(self):
        result, apt = self.run_script(self.machine(), "--simulate")
        self.assertEqual(result.returncode, 0, result.stderr)
        installs = [c for c in apt if "install" in c]
        self.assertEqual(len(installs), 1, apt)
        self.assertIn("-s", installs[0])
        self.assertEqual(installs[0][-len(EVERYTHING) - 1:], EVERYTHING + ["kit-17"])


if __name__ == "__main__":
    unittest.main()
