#!/usr/bin/env python3
"""Runs install-deps against stand-ins for dpkg-query, apt-get and apt-cache
on PATH: what it asks the package tools to do for a machine that has
everything, one that lacks packages, plans that upgrade what the new
packages need, plans that must be refused, and packages named."""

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
import json, os, signal, sys
# Killed by a reader that has gone, as the real tools are.
signal.signal(signal.SIGPIPE, signal.SIG_DFL)
tool = os.path.basename(sys.argv[0])
args = sys.argv[1:]
state = json.load(open(os.environ["FAKE_STATE"]))
with open(os.environ["FAKE_LOG"], "a") as log:
    log.write(json.dumps([tool] + args) + "\n")
installed = state["installed"]  # name -> provides
versions = state.get("versions", {})  # name -> installed version, else 1.0
if tool == "dpkg-query":
    fmt = next(a[3:] for a in args if a.startswith("-f="))
    names = [a for a in args if not a.startswith("-")]
    for name in names or list(installed):
        if name not in installed:
            sys.exit(1)
        sys.stdout.write(fmt.replace("${Status}", "install ok installed").replace("${Package}", name)
                         .replace("${Provides}", installed[name]).replace("${Architecture}", "amd64")
                         .replace("${Version}", versions.get(name, "1.0"))
                         .replace("\\t", "\t").replace("\\n", "\n"))
elif tool == "dpkg":
    if args == ["--print-architecture"]:
        print("amd64")
    elif args == ["--print-foreign-architectures"]:
        print("\n".join(state.get("foreign", [])))
elif tool == "apt-config":
    # apt-config shell VAR Dir::Etc::preferencesparts/d
    print("%s='%s/'" % (args[1], state["machine_preferences"]))
elif tool == "apt-cache":
    if args[0] == "madison":
        # The archive's lists, once apt-get update has fetched them.
        with open(os.environ["FAKE_LOG"]) as log:
            if not any(json.loads(line)[0] == "apt-get" and "update" in json.loads(line) for line in log):
                sys.exit(0)
        for name in args[1:]:
            for version in state.get("archive_versions", {}).get(name, []):
                print("%10s | %10s | http://deb.example.org/debian bookworm/main Packages" % (name, version))
    elif args[0] == "showpkg":
        print("Package: " + args[1] + "\nReverse Provides: ")
        for name in state["archive"]:
            print(name + " 1.0 (= )")
    elif args[0] == "show":
        print("Package: " + args[-1] + "\nProvides: " + state["archive"].get(args[-1], ""))
elif tool == "apt-get":
    # What the preferences the call names say, as apt reads them then.
    parts = next((a.split("=", 1)[1] for a in args if a.startswith("Dir::Etc::PreferencesParts=")), None)
    if parts is not None:
        with open(os.environ["FAKE_LOG"], "a") as log:
            log.write(json.dumps(["preferences"] + sorted(
                (name, open(os.path.join(parts, name)).read()) for name in os.listdir(parts))) + "\n")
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
        for tool in ("dpkg-query", "dpkg", "apt-config", "apt-get", "apt-cache"):
            path = os.path.join(bindir, tool)
            with open(path, "w") as f:
                f.write(FAKE)
            os.chmod(path, 0o755)
        self.state = os.path.join(self.tmp.name, "state.json")
        self.log = os.path.join(self.tmp.name, "log")
        self.env = {"PATH": bindir + ":/usr/bin:/bin", "FAKE_STATE": self.state, "FAKE_LOG": self.log}
        self.machine_preferences = os.path.join(self.tmp.name, "preferences.d")
        os.mkdir(self.machine_preferences)

    def tearDown(self):
        self.tmp.cleanup()

    def run_script(self, installed, *args, **archive_answers):
        result, calls = self.run_script_logged(installed, *args, **archive_answers)
        return result, [c for c in calls if c[0] == "apt-get"]

    def run_script_logged(self, installed, *args, **archive_answers):
        with open(self.state, "w") as f:
            json.dump(dict(installed=installed, archive=ARCHIVE, machine_preferences=self.machine_preferences,
                           **archive_answers), f)
        if os.path.exists(self.log):
            os.unlink(self.log)
        result = subprocess.run([SCRIPT, *args], env=self.env, capture_output=True, text=True)
        calls = []
        if os.path.exists(self.log):
            with open(self.log) as f:
                calls = [json.loads(line) for line in f]
        return result, calls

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
        updates = [c for c in apt if "update" in c]
        self.assertEqual([c[-1] for c in updates], ["update"])
        self.assertEqual(updates[0][1:4], ["-q", "-o", "DPkg::Lock::Timeout=600"])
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

    def test_the_installed_kit_is_found_in_a_listing_larger_than_a_pipe(self):
        # The kit first, then over a MiB of other packages: a look-up that
        # stopped reading at its match would kill dpkg-query with SIGPIPE.
        installed = {"some-kit": JDK_PROVIDES, **self.machine(missing=("jdk",))}
        installed.update({"pad-%05d" % i: "virtual-%05d, " % i * 8 for i in range(8000)})
        for attempt in range(16):
            result, apt = self.run_script(installed)
            self.assertEqual(result.returncode, 0, (attempt, result.stderr))
            self.assertIn("(the JDK: some-kit)", result.stderr)
            self.assertEqual(apt, [])

    def test_installed_packages_the_new_ones_need_are_upgraded_and_named(self):
        plan = ("Inst libc6 [2.36-9+deb12u1] (2.36-9+deb12u4 Debian-Security:12/stable-security [amd64])\n"
                "Inst zlib1g [1:1.2.13.dfsg-1] (1:1.2.13.dfsg-1+deb12u1 Debian:12.11/stable [amd64])\n"
                "Inst valgrind (1:3.19.0-1 Debian:12.11/stable [amd64])")
        for args in ((), ("--simulate",)):
            result, apt = self.run_script(self.machine(missing=("valgrind",)), *args, plan=plan)
            self.assertEqual(result.returncode, 0, result.stderr)
            installs = [c for c in apt if "install" in c]
            self.assertEqual(len(installs), 1 if args else 2, apt)
            for call in installs:
                self.assertIn("--no-upgrade", call)
            said = [line for line in result.stderr.splitlines() if "upgrad" in line and "2 installed packages that the new ones need" in line]
            self.assertEqual(len(said), 1, result.stderr)
            self.assertIn("libc6 2.36-9+deb12u1 -> 2.36-9+deb12u4, zlib1g 1:1.2.13.dfsg-1 -> 1:1.2.13.dfsg-1+deb12u1",
                          said[0])

    def test_a_plan_that_cannot_be_installed_or_upgrades_what_it_must_not_installs_nothing(self):
        cases = [
            # (packages named, the plan, its status, what stderr says)
            ((), "E: Unable to locate package valgrind", 100, "E: Unable to locate package valgrind"),
            ((), "Inst libc6 [2.36-9] (2.37-1 Debian:13/testing [amd64])\nInst valgrind (1:3.19 Debian:12.11/stable)",
             0, "outside Debian 12: libc6 2.37-1 (Debian:13/testing"),
            (("libc6:i386=2.36-9", "g++-multilib"),
             "Inst libc6 [2.36-9] (2.36-10 Debian:12.11/stable [amd64])\nInst libc6:i386 (2.36-9 Debian:12.11/stable [i386])",
             0, "pinned to the machine's versions would upgrade libc6 2.36-9 -> 2.36-10, whose installed versions"),
            # A package of another architecture holds its native twin as a pin does.
            (("libc6:i386",),
             "Inst libc6 [2.36-9] (2.36-10 Debian:12.11/stable [amd64])\nInst libc6:i386 (2.36-10 Debian:12.11/stable [i386])",
             0, "pinned to the machine's versions would upgrade libc6 2.36-9 -> 2.36-10, whose installed versions"),
        ]
        for named, plan, status, said in cases:
            result, apt = self.run_script(self.machine(missing=("valgrind",)), *named, plan=plan, plan_status=status,
                                          archive_versions={"libc6": ["2.36-10", "2.36-9"]})
            self.assertEqual(result.returncode, 1, plan)
            self.assertEqual([c for c in apt if "install" in c and "-s" not in c], [], plan)
            self.assertIn(said, result.stderr)

    def test_packages_named_are_installed_alone_at_their_pinned_versions(self):
        machine = self.machine(missing=("jdk",))
        machine["g++-multilib"] = ""
        result, apt = self.run_script(machine, "g++-multilib", "libc6:i386=2.36-9", "lib32z1=1:1.2.13")
        self.assertEqual(result.returncode, 0, result.stderr)
        installs = [c for c in apt if "install" in c]
        self.assertEqual(len(installs), 2, apt)
        for call in installs:
            self.assertEqual(call[-2:], ["libc6:i386=2.36-9", "lib32z1=1:1.2.13"])
        # Nothing of the project's list, and no look-up of a JDK.
        self.assertNotIn("kit-17", result.stderr)

    def test_packages_of_another_architecture_are_planned_at_the_machines_own_versions(self):
        with open(os.path.join(self.machine_preferences, "local"), "w") as f:
            f.write("Package: nodejs\nPin: origin deb.example.org\nPin-Priority: 600\n")
        machine = self.machine()
        machine.update({"libc6": "", "zlib1g": "", "libssl3": ""})
        versions = {"libc6": "2.36-9+deb12u14", "zlib1g": "1:1.2.13.dfsg-1", "libssl3": "3.0.19-1~deb12u2"}
        # The archive still has the C library's and zlib's installed
        # versions for i386; the installed libssl3 is gone from it.
        archive = {"libc6:i386": ["2.36-9+deb12u15", "2.36-9+deb12u14"], "zlib1g:i386": ["1:1.2.13.dfsg-1"],
                   "libssl3:i386": ["3.0.22-1~deb12u2"]}
        result, calls = self.run_script_logged(machine, "runtime-17:i386", foreign=["i386", "arm64"],
                                               versions=versions, archive_versions=archive)
        self.assertEqual(result.returncode, 0, result.stderr)
        installs = [c for c in calls if c[0] == "apt-get" and "install" in c]
        self.assertEqual(len(installs), 2, calls)
        read = [dict(c[1:]) for c in calls if c[0] == "preferences"]
        # The plan and the installation read the same preferences.
        self.assertEqual(len(read), 2, calls)
        for preferences in read:
            self.assertEqual(sorted(preferences), ["local", "morlan-native-versions.pref"])
            self.assertIn("Pin-Priority: 600", preferences["local"])
            stanzas = set(preferences["morlan-native-versions.pref"].strip().split("\n\n"))
            self.assertEqual(stanzas, {"Package: %s:%s\nPin: version %s\nPin-Priority: 990" % (name, arch, versions[name])
                                       for name in ("libc6", "zlib1g") for arch in ("amd64", "i386")})
        # Gone with the run.
        parts = next(a.split("=", 1)[1] for a in installs[0] if a.startswith("Dir::Etc::PreferencesParts="))
        self.assertFalse(os.path.exists(parts))
        # Without a package of another architecture only the machine's own.
        result, calls = self.run_script_logged(machine, "g++-multilib", foreign=["i386"], versions=versions,
                                               archive_versions=archive)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual({name for c in calls if c[0] == "preferences" for name, _ in c[1:]}, {"local"})

    def test_a_pinned_plan_upgrades_only_what_the_archive_no_longer_has(self):
        # The machine's runtime 17 and a library, both replaced in the
        # archive by security updates; the C library still there.
        plan = ("Inst runtime-17 [17.0.15+6-1~deb12u1] (17.0.21.1+2-1~deb12u1 Debian-Security:12/oldstable-security [amd64])\n"
                "Inst libssl3 [3.0.19-1~deb12u2] (3.0.22-1~deb12u2 Debian-Security:12/oldstable-security [amd64])\n"
                "Inst libc6:i386 (2.36-9+deb12u14 Debian:12.15/oldstable [i386])\n"
                "Inst runtime-17:i386 (17.0.21.1+2-1~deb12u1 Debian-Security:12/oldstable-security [i386])")
        archive = {"runtime-17": ["17.0.21.1+2-1~deb12u1", "17.0.19+10-1~deb12u2"],
                   "libssl3": ["3.0.22-1~deb12u2", "3.0.20-1~deb12u2"], "libc6": ["2.36-9+deb12u14"]}
        named = ("libc6:i386=2.36-9+deb12u14", "runtime-17:i386")
        for args in ((), ("--simulate",)):
            result, apt = self.run_script(self.machine(), *args, *named, plan=plan, archive_versions=archive)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(len([c for c in apt if "install" in c]), 1 if args else 2, apt)
            said = [line for line in result.stderr.splitlines() if "no longer has" in line]
            self.assertEqual(len(said), 1, result.stderr)
            self.assertIn("runtime-17 17.0.15+6-1~deb12u1 -> 17.0.21.1+2-1~deb12u1, "
                          "libssl3 3.0.19-1~deb12u2 -> 3.0.22-1~deb12u2", said[0])
        # The same plan, once the archive still has the installed runtime.
        archive["runtime-17"].append("17.0.15+6-1~deb12u1")
        result, apt = self.run_script(self.machine(), *named, plan=plan, archive_versions=archive)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual([c for c in apt if "install" in c and "-s" not in c], [])
        self.assertIn("would upgrade runtime-17 17.0.15+6-1~deb12u1 -> 17.0.21.1+2-1~deb12u1, whose",
                      result.stderr)
        self.assertNotIn("libssl3", result.stderr)

    def test_simulate_plans_the_whole_list_and_installs_nothing(self):
        result, apt = self.run_script(self.machine(), "--simulate")
        self.assertEqual(result.returncode, 0, result.stderr)
        installs = [c for c in apt if "install" in c]
        self.assertEqual(len(installs), 1, apt)
        self.assertIn("-s", installs[0])
        self.assertEqual(installs[0][-len(EVERYTHING) - 1:], EVERYTHING + ["kit-17"])


if __name__ == "__main__":
    unittest.main()
