#!/usr/bin/env python3
"""The launcher's start-up cost against its floor, and its cost as the
command line grows. Run through bench/run, which builds what this needs.

Every wall-time figure is the median of the ratios of pairs run side by side
by hyperfine, one run each, the two orders alternating; instruction counts
come from callgrind (whole process, --trace-children=no), peak memory from
/usr/bin/time -v, live JNI local references from the test JVM's record.
"""
import argparse
import datetime
import json
import os
import re
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import textwrap

MAIN_CLASS = "com/zolt/jvm/k4/dump/extract/Main"
BASE_ENV = {"PATH": "/usr/bin:/bin"}


def log(text):
    print(text, file=sys.stderr, flush=True)


def cache_value(build, key):
    with open(os.path.join(build, "CMakeCache.txt")) as cache:
        for line in cache:
            if line.startswith(key + ":"):
                return line.split("=", 1)[1].strip()
    return ""


# ---- runtime images ---------------------------------------------------------

def symlink(target, link):
    os.makedirs(os.path.dirname(link), exist_ok=True)
    os.symlink(target, link)


def layout_image(home, build, jvm, libjava, jar, jvm_cfg="-server KNOWN\n"):
    """The image as a user installs it: a copy of the launcher, links to the
    support library, the JVM library and the tool jar."""
    os.makedirs(os.path.join(home, "bin"))
    shutil.copy2(os.path.join(build, "image/bin/morlan"), os.path.join(home, "bin/morlan"))
    symlink(os.path.join(build, "image/lib/i386/jli/libjli.so"), os.path.join(home, "lib/i386/jli/libjli.so"))
    with open(os.path.join(home, "lib/i386/jvm.cfg"), "w") as cfg:
        cfg.write(jvm_cfg)
    symlink(jvm, os.path.join(home, "lib/i386/server/libjvm.so"))
    if libjava:
        symlink(libjava, os.path.join(home, "lib/i386/libjava.so"))
    else:
        open(os.path.join(home, "lib/i386/libjava.so"), "w").close()
    symlink(jar, os.path.join(home, "lib/zoltorbtools.jar"))
    return home


class Bench:
    def __init__(self, build, work, pairs):
        self.build = build
        self.work = work
        self.pairs = pairs
        self.floor_bin = os.path.join(build, "bench/floor")
        self.argexec = os.path.join(build, "bench/argexec")
        self.testvm = os.path.join(build, "testvm/libjvm.so")
        self.real_jvm = cache_value(build, "MORLAN_JVM_LIBRARY")
        jar = os.path.join(build, "fixtures/versions.jar")
        self.images = {"testvm": layout_image(os.path.join(work, "testvm"), build, self.testvm, None, jar)}
        if self.real_jvm and os.path.exists(self.real_jvm):
            libjava = os.path.join(os.path.dirname(os.path.dirname(self.real_jvm)), "libjava.so")
            self.images["real"] = layout_image(os.path.join(work, "real"), build, self.real_jvm, libjava, jar)
        self.counter = 0
        self.default_stacks = {}
        self.base = None

    def temp(self, name):
        self.counter += 1
        return os.path.join(self.work, "%d-%s" % (self.counter, name))

    def morlan(self, image, args):
        return [os.path.join(self.images[image], "bin/morlan")] + list(args)

    def cfg_image(self, key, cfg):
        """A test-JVM image whose jvm.cfg is cfg, laid out once per key."""
        if key not in self.images:
            self.images[key] = layout_image(os.path.join(self.work, key), self.build, self.testvm, None,
                                            os.path.join(self.build, "fixtures/versions.jar"), cfg)
        return key

    def base_profile(self):
        """The test JVM's plain run, that the larger inputs are measured against."""
        if self.base is None:
            self.base = self.callgrind(self.morlan("testvm", ["core.dmp"]))
        return self.base

    # The floor gets the launcher's own option list, read from its trace,
    # with the two options it must make itself put back as placeholders.
    def floor(self, image, args, env=None):
        run_env = dict(env or BASE_ENV)
        run_env["_JAVA_LAUNCHER_DEBUG"] = "1"
        out = subprocess.run(self.morlan(image, args[:3]), env=run_env, capture_output=True, text=True).stdout
        options = re.findall(r"^    option\[ *\d+\] = '(.*)'$", out, re.M)
        if not options:
            raise SystemExit("no option list in the launcher's trace:\n" + out)
        options = ["@command" if o.startswith("-Dtev.java.command=") else
                   "@pid" if o.startswith("-Dtev.java.launcher.pid=") else o for o in options]
        jvm = os.path.join(self.images[image], "lib/i386/server/libjvm.so")
        if jvm not in self.default_stacks:
            self.default_stacks[jvm] = subprocess.run([self.floor_bin, "--default-stack", jvm],
                                                      capture_output=True, text=True).stdout.strip()
        return [self.floor_bin, jvm, self.default_stacks[jvm], MAIN_CLASS] + options + ["--", "-e"] + list(args)

    # ---- wall time: hyperfine, one run of each per pair ---------------------

    def hyperfine_once(self, commands, env=None, shell=None, warmup=0):
        """One run of each command, in the order given; their times in seconds."""
        out = self.temp("hyperfine.json")
        command = ["hyperfine", "--style", "none", "-r", "1", "-w", str(warmup), "--export-json", out]
        command += ["-N"] if shell is None else ["-S", shell]
        command += commands
        # Its warning about runs shorter than 5 ms is expected here.
        result = subprocess.run(command, env=env or BASE_ENV, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, text=True)
        if result.returncode != 0:
            raise SystemExit("hyperfine failed:\n" + result.stderr[-2000:])
        with open(out) as f:
            times = [r["times"][0] for r in json.load(f)["results"]]
        os.unlink(out)
        return times

    def timed_round(self, commands, env, shell, tries=5):
        """One hyperfine_once whose times are all above zero. With a shell,
        hyperfine subtracts its measured start-up cost, which on a busy
        machine can swallow a short run whole; such a round is run again."""
        for _ in range(tries):
            times = self.hyperfine_once(commands, env, shell)
            if all(t > 0 for t in times):
                return times
        raise SystemExit("hyperfine measured no time for one of %s in %d tries: the machine is too busy"
                         % (commands, tries))

    def rounds_of(self, commands, count, env=None, shell=None):
        """Runs the commands side by side count times, rotating and reversing
        their order from round to round; returns each round's times in the
        commands' own order. With a shell (argexec) the commands are files
        holding argument vectors."""
        if shell is None:
            commands = [shlex.join(c) for c in commands]
        self.hyperfine_once(commands, env, shell, warmup=2)
        n = len(commands)
        rounds = []
        for i in range(count):
            order = [(j + i // 2) % n for j in range(n)]
            if i % 2 == 1:
                order.reverse()
            times = self.timed_round([commands[j] for j in order], env, shell)
            by_command = [0.0] * n
            for j, t in zip(order, times):
                by_command[j] = t
            rounds.append(by_command)
        return rounds

    def pairs_of(self, a, b, count, env=None, shell=None):
        """The ratios b/a of count pairs run side by side, alternating which goes first."""
        return [tb / ta for ta, tb in self.rounds_of([a, b], count, env, shell)]

    def vector_file(self, command):
        path = self.temp("argv")
        with open(path, "wb") as f:
            f.write(b"".join(arg.encode() + b"\0" for arg in command))
        return path

    # ---- instructions: callgrind ---------------------------------------------

    def callgrind(self, command, env=None):
        out = self.temp("callgrind.out")
        result = subprocess.run(["valgrind", "--tool=callgrind", "--trace-children=no",
                                 "--callgrind-out-file=" + out] + command,
                                env=env or BASE_ENV, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                text=True)
        if result.returncode != 0:
            raise SystemExit("callgrind run failed:\n" + result.stderr[-2000:])
        profile = parse_callgrind(out)
        os.unlink(out)
        return profile

    # ---- peak memory and local references -------------------------------------

    def peak_rss_kb(self, command, env=None, status=0):
        result = subprocess.run(["/usr/bin/time", "-v"] + command, env=env or BASE_ENV,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        found = re.search(r"Maximum resident set size \(kbytes\): (\d+)", result.stderr)
        if result.returncode != status or not found:
            raise SystemExit("/usr/bin/time run failed:\n" + result.stderr[-2000:])
        return int(found.group(1))

    def record(self, command, env=None):
        path = self.temp("record")
        run_env = dict(env or BASE_ENV)
        run_env["TESTVM_RECORD"] = path
        subprocess.run(command, env=run_env, check=True, stdout=subprocess.DEVNULL)
        values = {}
        with open(path, errors="replace") as f:
            for line in f:
                key, _, value = line.rstrip("\n").partition("=")
                if key in ("localrefs.max", "misuse") and key not in values:
                    values[key] = value
        os.unlink(path)
        return values


# ---- callgrind's output --------------------------------------------------------

def parse_callgrind(path, jvm_name="libjvm.so"):
    """Total, self cost per object, inclusive cost per function, and the
    inclusive cost of every call into the JVM library from outside it."""
    names = {}

    def name_of(kind, value):
        match = re.match(r"\((\d+)\)(?:\s+(.*))?$", value)
        if not match:
            return value
        key = (kind, match.group(1))
        if match.group(2):
            names[key] = match.group(2)
        return names.get(key, value)

    per_object, inclusive = {}, {}
    into_jvm = 0
    total = 0
    ob = fn = cob = None
    call_pending = False
    # cfn= only names a function for later fn= lines of the same number.
    prefixes = {"ob=": "ob", "cob=": "ob", "fn=": "fn", "cfn=": "fn"}
    with open(path, errors="replace") as f:
        for line in f:
            first = line[:1]
            if first.isdigit() or first in "+-*":
                fields = line.split()
                cost = int(fields[1]) if len(fields) > 1 else 0
                key = (ob, fn)
                inclusive[key] = inclusive.get(key, 0) + cost
                if call_pending:
                    target = cob if cob is not None else ob
                    if os.path.basename(target) == jvm_name and os.path.basename(ob) != jvm_name:
                        into_jvm += cost
                    call_pending = False
                    cob = None
                else:
                    per_object[ob] = per_object.get(ob, 0) + cost
                continue
            if line.startswith("calls="):
                call_pending = True
                continue
            if line.startswith(("summary:", "totals:")):
                total = int(line.split()[1])
                continue
            for prefix, kind in prefixes.items():
                if line.startswith(prefix):
                    value = name_of(kind, line[len(prefix):].strip())
                    if prefix == "ob=":
                        ob = value
                    elif prefix == "fn=":
                        fn = value
                    elif prefix == "cob=":
                        cob = value
                    break
    return {"total": total or sum(per_object.values()), "objects": per_object,
            "inclusive": inclusive, "into_jvm": into_jvm}


def outside(profile):
    """What the process spent outside the JVM library."""
    return profile["total"] - profile["into_jvm"]


def function_cost(profile, name, prefix=False):
    """Inclusive cost of the functions of that name (before the argument list
    and any symbol version), or of every name that begins with it."""
    def base(fn):
        return fn.split("(")[0].split("@")[0]
    return sum(cost for (ob, fn), cost in profile["inclusive"].items()
               if fn is not None and (base(fn).startswith(name) if prefix else base(fn) == name))


def object_cost(profile, *names):
    return sum(cost for ob, cost in profile["objects"].items()
               if ob is not None and os.path.basename(ob).split(".so")[0] in names)


# ---- the table -------------------------------------------------------------------

def median(values):
    return statistics.median(values) if values else float("nan")


def median_interval(values):
    """A 95% confidence interval of the median from the order statistics,
    which assumes nothing of the ratios' distribution; below six values
    there is none, and the range is given instead."""
    if not values:
        return ""
    ordered = sorted(values)
    n = len(ordered)
    if n < 6:
        return "range %.3f-%.3f" % (ordered[0], ordered[-1])
    half = 1.96 * (n ** 0.5) / 2
    low = max(0, int(n / 2 - half))
    high = min(n - 1, int(n / 2 + half + 0.999))
    return "%.3f-%.3f" % (ordered[low], ordered[high])


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


class Table:
    def __init__(self):
        self.lines = []
        self.figures = []

    def section(self, title):
        self.lines += ["", "## " + title, ""]

    def text(self, text):
        self.lines.append(text)

    def rows(self, header, rows):
        self.lines.append("| " + " | ".join(header) + " |")
        self.lines.append("|" + "|".join("---" for _ in header) + "|")
        for row in rows:
            self.lines.append("| " + " | ".join(str(cell) for cell in row) + " |")

    def figure(self, name, measured, basis, limit, value=None):
        """A row of the summary: value (measured unless given) against limit."""
        value = measured if value is None else value
        text = ("%.3f" if measured < 10 else "%.2f") % measured if isinstance(measured, float) else str(measured)
        self.figures.append([name, text, basis, "<= %g" % limit, goal(value, limit)])

    def summary_markdown(self):
        lines = ["", "## Summary", ""]
        lines.append("| figure | measured | basis (runs, 95% interval of the median) | goal | met |")
        lines.append("|---|---|---|---|---|")
        lines += ["| " + " | ".join(row) + " |" for row in self.figures]
        return "\n".join(lines) + "\n"

    def summary_terminal(self, width=100):
        """The summary as fixed columns that fit width, the long cells wrapped."""
        header = ["figure", "measured", "basis", "goal", "met"]
        fixed = [0, 8, 0, 7, 6]
        for row in [header] + self.figures:
            for i in (1, 3, 4):
                fixed[i] = max(fixed[i], len(row[i]))
        room = width - sum(fixed) - 2 * (len(header) - 1)
        fixed[0] = room * 3 // 5
        fixed[2] = room - fixed[0]
        out = []
        for row in [header] + self.figures:
            cells = [textwrap.wrap(cell, fixed[i]) or [""] for i, cell in enumerate(row)]
            for k in range(max(len(c) for c in cells)):
                parts = [(c[k] if k < len(c) else "").ljust(fixed[i]) for i, c in enumerate(cells)]
                out.append("  ".join(parts).rstrip())
            if row is header:
                out.append("-" * min(width, len(out[-1]) + 4))
        return "\n".join(out) + "\n"

    def render(self):
        return "\n".join(self.lines) + "\n"


def goal(value, limit):
    return "met" if value <= limit else "MISSED"


def tool_args(count):
    # Fixed width, so that every argument costs the same eight bytes.
    return ["x%06d" % i for i in range(count)]


def floor_section(bench, table):
    table.section("Start-up against the floor")
    table.text("The floor (bench/floor.cpp) loads the same JVM library, creates the JVM with the "
               "launcher's option list on a thread of the same stack size, finds the same class, "
               "calls its main and destroys the JVM. The tool's arguments: `core.dmp`.")
    table.text("")
    args = ["core.dmp"]
    rows = []
    if "real" in bench.images:
        count = bench.pairs
        log("real JVM: %d alternating pairs" % count)
        ratios = bench.pairs_of(bench.floor("real", args), bench.morlan("real", args), count)
        rows.append(["real JVM, `main` returns at once: wall time", "%.3f" % median(ratios), median_interval(ratios),
                     "%d pairs" % count, "<= 1.02", goal(median(ratios), 1.02)])
        table.figure("start-up / floor, real JVM, wall", median(ratios),
                     "%d pairs, %s" % (count, median_interval(ratios)), 1.02)
    else:
        rows.append(["real JVM", "-", "", "no JVM library", "<= 1.02", "not run"])

    count = bench.pairs * 3
    log("test JVM: %d alternating pairs" % count)
    ratios = bench.pairs_of(bench.floor("testvm", args), bench.morlan("testvm", args), count)
    rows.append(["test JVM: wall time", "%.3f" % median(ratios), median_interval(ratios), "%d pairs" % count,
                 "<= 1.5", goal(median(ratios), 1.5)])
    table.figure("start-up / floor, test JVM, wall", median(ratios),
                 "%d pairs, %s" % (count, median_interval(ratios)), 1.5)

    log("test JVM: callgrind")
    launcher = bench.base_profile()
    floor = bench.callgrind(bench.floor("testvm", args))
    ratio = launcher["total"] / floor["total"]
    rows.append(["test JVM: instructions (whole process)", "%.3f" % ratio, "",
                 "%d / %d" % (launcher["total"], floor["total"]), "<= 1.5", goal(ratio, 1.5)])
    table.figure("start-up / floor, test JVM, instructions", ratio, "1 run each (callgrind)", 1.5)
    own, floor_own = outside(launcher), outside(floor)
    rows.append(["test JVM: instructions outside the JVM library", "%.3f" % (own / floor_own), "",
                 "%d / %d" % (own, floor_own), "", ""])
    table.rows(["figure", "launcher / floor (median)", "95% interval of the median", "basis", "goal", ""], rows)

    table.text("")
    table.text("Where the instructions go with the test JVM (self cost per object; the JVM "
               "library's row is everything reached through calls into it):")
    table.text("")

    def split(profile):
        jvm = profile["into_jvm"]
        loader = object_cost(profile, "ld-linux-x86-64")
        own = object_cost(profile, "morlan", "floor", "libjli", "libz")
        return [loader, own, profile["total"] - jvm - loader - own, jvm, profile["total"]]

    names = ["dynamic loader (loading, relocation, symbol binding)", "launcher's or floor's own code, libjli, zlib",
             "C library outside the JVM", "the JVM library (inclusive)", "total"]
    a, b = split(launcher), split(floor)
    table.rows(["part", "launcher", "floor", "difference"],
               [[n, x, y, x - y] for n, x, y in zip(names, a, b)])

    table.text("")
    table.text("The same by phase (inclusive instructions; the runner thread holds the JVM's work):")
    table.text("")
    phases = [("loading before main (libjli.so, libc, relocation)", "_dl_start", False),
              ("dlopen of the JVM library (with libjli.so for the floor)", "dlopen", False),
              ("lazy symbol binding, first call of each function", "_dl_runtime_resolve", True),
              ("main, on the first thread", "main", False),
              ("thread creation", "pthread_create", False),
              ("the runner thread", "start_thread", False),
              ("exit handlers", "exit", False)]
    table.rows(["phase", "launcher", "floor", "difference"],
               [[label, function_cost(launcher, name, prefix), function_cost(floor, name, prefix),
                 function_cost(launcher, name, prefix) - function_cost(floor, name, prefix)]
                for label, name, prefix in phases])
    table.text("")
    table.text("The launcher's steps (inclusive instructions):")
    table.text("")
    steps = ["SelectVersion", "CreateExecutionEnvironment", "SetExecname", "GetJREPath", "ReadKnownVMs",
             "CheckJvmType", "LoadJavaVM", "TranslateApplicationArgs", "AddApplicationOptions", "ParseArguments",
             "SetJavaCommandLineProp", "UnsetEnv", "ContinueInNewThread", "JavaMain", "InitializeJVM",
             "NewPlatformStringArray"]
    table.rows(["step", "instructions"], [[s, function_cost(launcher, s)] for s in steps])


def scaling_section(bench, table, sizes, quick):
    table.section("Cost as the command line grows (test JVM)")
    table.text("Tool arguments `x000000`, `x000001`, ... (eight bytes each with the terminator). "
               "'Launcher alone' is a run whose JVM creation the test JVM refuses, so that no JVM "
               "object exists yet; the test JVM keeps every object it ever made. "
               "'outside the JVM' is the whole process less everything reached through calls into "
               "the JVM library: the launcher's own share. Wall-time ratios are medians of "
               "alternating pairs of the size and the one before it, run through bench/argexec as "
               "hyperfine's shell (one exec argument cannot hold the longest command lines).")
    table.text("")
    results = {}
    for n in sizes:
        log("scaling: %d arguments" % n)
        args = tool_args(n)
        entry = {}
        entry["cg"] = bench.callgrind(bench.morlan("testvm", args))
        entry["rss"] = bench.peak_rss_kb(bench.morlan("testvm", args))
        entry["floor_rss"] = bench.peak_rss_kb(bench.floor("testvm", args))
        # With creation refused the process ends before the JVM has made a
        # single object: what is left is the launcher's own memory.
        entry["own_rss"] = bench.peak_rss_kb(bench.morlan("testvm", args),
                                             env=dict(BASE_ENV, TESTVM_CREATE_RESULT="-1"), status=1)
        entry["record"] = bench.record(bench.morlan("testvm", args))
        results[n] = entry

    rows = []
    previous = None
    for n in sizes:
        entry = results[n]
        total = entry["cg"]["total"]
        own = outside(entry["cg"])
        row = [n, total, own]
        if previous is None:
            row += ["", "", "", "", ""]
        else:
            p = results[previous]
            p_total, p_outside = p["cg"]["total"], outside(p["cg"])
            row.append("%.2f" % (total / p_total))
            row.append("%.2f" % (own / p_outside))
            row.append("%.0f" % ((own - p_outside) / (n - previous)))
            # A 100,000-argument run takes seconds with the test JVM: fewer pairs.
            count = {1000: 40, 10000: 20}.get(n, 6)
            if quick:
                count = max(3, count // 4)
            log("scaling: wall pairs %d vs %d, %d pairs" % (previous, n, count))
            ratios = bench.pairs_of(bench.vector_file(bench.morlan("testvm", tool_args(previous))),
                                    bench.vector_file(bench.morlan("testvm", tool_args(n))),
                                    count, shell=bench.argexec)
            row.append("%.2f (%d pairs, %s)" % (median(ratios), count, median_interval(ratios)))
            per = lambda key: (entry[key] - p[key]) * 1024 / (n - previous)
            row.append("%.0f / %.0f / %.0f" % (per("own_rss"), per("rss"), per("floor_rss")))
        row += [entry["own_rss"], entry["rss"], entry["floor_rss"], entry["record"].get("localrefs.max", "?"),
                entry["record"].get("misuse", "none")]
        rows.append(row)
        previous = n
    table.rows(["arguments", "instructions", "outside the JVM", "x previous (all)", "x previous (outside)",
                "outside, per added argument", "wall x previous",
                "peak bytes per added argument: launcher alone / launcher and JVM / floor and JVM",
                "peak RSS kB, launcher alone", "launcher and JVM", "floor and JVM", "live local refs (max)",
                "misuse"], rows)

    if len(sizes) >= 2 and sizes[-1] == 10 * sizes[-2]:
        big, small = results[sizes[-1]]["cg"], results[sizes[-2]]["cg"]
        r_all = big["total"] / small["total"]
        r_out = outside(big) / outside(small)
        table.text("")
        table.text("Goal: the %d run at most 11 times the %d run in instructions: %.2f whole process (%s), "
                   "%.2f outside the JVM (%s)." % (sizes[-1], sizes[-2], r_all, goal(r_all, 11), r_out,
                                                     goal(r_out, 11)))
        table.figure("%dk / %dk arguments, instr. outside JVM" % (sizes[-1] // 1000, sizes[-2] // 1000),
                     r_out, "1 run each (callgrind), test JVM", 11)


def per_argument_section(bench, table, quick, small=10000, large=100000):
    table.section("Cost per argument on the real JVM")
    if "real" not in bench.images:
        table.text("No JVM library on this machine: not run.")
        return
    rounds = 8 if quick else 30
    table.text("Each round runs six commands once, side by side in a rotating order, through bench/argexec: "
               "the launcher, the host `floor --bytes` (which builds the same `String[]` from the same bytes "
               "with `String(byte[])`, as the launcher must when the JVM names no platform encoding) and the "
               "floor (`NewStringUTF`), each with %d and with %d tool arguments. A command's cost per argument "
               "is the difference of its two times over the %d added arguments; the figure is the median over "
               "%d rounds of the launcher's cost per argument over the host's." % (small, large, large - small,
                                                                                 rounds))
    table.text("")
    hosts = {}
    for n in (small, large):
        args = tool_args(n)
        floor = bench.floor("real", args)
        hosts[n] = [bench.morlan("real", args), floor[:1] + ["--bytes"] + floor[1:], floor]
    names = ["launcher", "host (String(byte[]))", "floor (NewStringUTF)"]
    commands = [bench.vector_file(hosts[n][k]) for k in range(3) for n in (small, large)]
    log("real JVM per argument: %d rounds of %d commands" % (rounds, len(commands)))
    times = bench.rounds_of(commands, rounds, shell=bench.argexec)
    per_argument = [[(t[2 * k + 1] - t[2 * k]) / (large - small) * 1e6 for t in times] for k in range(3)]
    rows = []
    for k, name in enumerate(names):
        rows.append([name, "%.3f" % median([t[2 * k] for t in times]), "%.3f" % median([t[2 * k + 1] for t in times]),
                     "%.3f" % median(per_argument[k]), median_interval(per_argument[k])])
    table.rows(["command", "s at %d (median)" % small, "s at %d (median)" % large, "us per added argument",
                "95% interval"], rows)
    table.text("")
    against_host = [l / h for l, h in zip(per_argument[0], per_argument[1])]
    against_floor = [l / f for l, f in zip(per_argument[0], per_argument[2])]
    table.rows(["figure", "median", "95% interval of the median", "basis", "goal", ""],
               [["launcher / host, per added argument", "%.3f" % median(against_host), median_interval(against_host),
                 "%d rounds" % rounds, "<= 2", goal(median(against_host), 2)],
                ["launcher / floor, per added argument", "%.3f" % median(against_floor),
                 median_interval(against_floor), "%d rounds" % rounds, "", ""]])
    table.figure("per arg %dk-%dk, real JVM, launcher/host" % (small // 1000, large // 1000),
                 median(against_host), "%d rounds, %s" % (rounds, median_interval(against_host)), 2)


def alias_chain(lines):
    """-server KNOWN, then lines entries each an alias of the next, the last of -server."""
    names = ["-a%06d" % i for i in range(lines)] + ["-server"]
    return "-server KNOWN\n" + "".join("%s ALIASED_TO %s\n" % (names[i], names[i + 1]) for i in range(lines))


def known_cfg(lines):
    """-server KNOWN, then lines - 1 entries -vmI KNOWN."""
    return "-server KNOWN\n" + "".join("-vm%06d KNOWN\n" % i for i in range(1, lines))


def vm_names_section(bench, table):
    table.section("VM names against a long jvm.cfg (test JVM)")
    table.text("Instructions (callgrind, one run each) that the case adds outside the JVM library to a run with "
               "no VM option and a one-line jvm.cfg, and the inclusive cost of `CheckJvmType` alone. Alias chain: "
               "-J-a000000 names the first of N lines `-aI ALIASED_TO -aI+1`, the last an alias of -server. VM "
               "options: N/100 options -J-vmI spread over a jvm.cfg of N lines, then -J-server.")
    table.text("")
    base_outside = outside(bench.base_profile())

    def options_args(lines):
        count = lines // 100
        return ["-J-vm%06d" % (1 + i * (lines - 1) // count) for i in range(count)] + ["-J-server", "core.dmp"]

    cases = [("alias chain", alias_chain, lambda lines: ["-J-a000000", "core.dmp"]),
             ("VM options", known_cfg, options_args)]
    rows = []
    for name, cfg, args in cases:
        measured = {}
        for lines in (10000, 100000):
            log("VM names: %s, %d lines" % (name, lines))
            key = bench.cfg_image("%s-%d" % (cfg.__name__, lines), cfg(lines))
            cg = bench.callgrind(bench.morlan(key, args(lines)))
            measured[lines] = (outside(cg) - base_outside, function_cost(cg, "CheckJvmType"))
            label = "%d lines" % lines if name == "alias chain" else "%d options, %d lines" % (lines // 100, lines)
            rows.append([name, label, measured[lines][0], "%.0f" % (measured[lines][0] / lines), measured[lines][1]])
        ratio = measured[100000][0] / measured[10000][0]
        ratio_check = measured[100000][1] / measured[10000][1]
        rows.append([name, "100,000 over 10,000", "%.2f" % ratio, "", "%.2f" % ratio_check])
        table.figure("%s, 10x the input, instructions" % name, ratio,
                     "1 run each (callgrind); CheckJvmType %.2f" % ratio_check, 12)
    table.rows(["case", "size", "added instructions outside the JVM", "per jvm.cfg line", "CheckJvmType"], rows)


def inputs_section(bench, table):
    table.section("Large environment and jvm.cfg (test JVM)")
    table.text("One callgrind run and one /usr/bin/time run of each; instruction counts are exact.")
    table.text("")
    base_args = ["core.dmp"]
    base = bench.base_profile()
    base_rss = bench.peak_rss_kb(bench.morlan("testvm", base_args))
    rows = []

    # One exec argument or variable holds at most 128 KiB (MAX_ARG_STRLEN): the
    # largest ZOLT_JAVA_OPTIONS a process can be given. micro runs 1 MiB in-process.
    size = 131072 - len("ZOLT_JAVA_OPTIONS=") - 1
    value = "".join("-Dprop.%06d=1 " % i for i in range(size // 16 + 1))[:size]
    env = dict(BASE_ENV, ZOLT_JAVA_OPTIONS=value)
    log("inputs: ZOLT_JAVA_OPTIONS of %d bytes" % size)
    cg = bench.callgrind(bench.morlan("testvm", base_args), env=env)
    rss = bench.peak_rss_kb(bench.morlan("testvm", base_args), env=env)
    added = outside(cg) - outside(base)
    rows.append(["ZOLT_JAVA_OPTIONS, %d bytes" % size, cg["total"] - base["total"], added,
                 "%.2f per byte" % (added / size), rss - base_rss])

    lines = 100000
    log("inputs: jvm.cfg of %d lines" % lines)
    key = bench.cfg_image("known_cfg-%d" % lines, known_cfg(lines))
    cg = bench.callgrind(bench.morlan(key, base_args))
    rss = bench.peak_rss_kb(bench.morlan(key, base_args))
    added = outside(cg) - outside(base)
    rows.append(["jvm.cfg, %d lines" % lines, cg["total"] - base["total"], added,
                 "%.0f per line" % (added / (lines - 1)), rss - base_rss])
    for count in (10000, 100000):
        log("inputs: %d launcher options" % count)
        args = ["-J-Dp%06d" % i for i in range(count)] + base_args
        cg = bench.callgrind(bench.morlan("testvm", args))
        rss = bench.peak_rss_kb(bench.morlan("testvm", args))
        added = outside(cg) - outside(base)
        rows.append(["%d launcher options -J-Dp000000 ..." % count, cg["total"] - base["total"], added,
                     "%.0f per option" % (added / count), rss - base_rss])
    table.rows(["input", "added instructions (all)", "added outside the JVM", "outside, per unit",
                "added peak RSS kB"], rows)


def micro_section(bench, table, quick):
    table.section("In-process loops (Google Benchmark, bench/micro.cpp)")
    micro = os.path.join(bench.build, "bench/micro")
    if not os.path.exists(micro):
        table.text("bench/micro was not built (no Google Benchmark).")
        return
    out = os.path.join(bench.build, "bench/micro.json")
    repetitions = 3 if quick else 5
    log("micro: %d interleaved repetitions" % repetitions)
    subprocess.run([micro, "--benchmark_format=json", "--benchmark_out=" + out, "--benchmark_out_format=json",
                    "--benchmark_min_time=%s" % ("0.02" if quick else "0.05"),
                    "--benchmark_repetitions=%d" % repetitions, "--benchmark_enable_random_interleaving=true",
                    "--benchmark_report_aggregates_only=false"],
                   check=True, stdout=subprocess.DEVNULL, env=dict(os.environ))
    with open(out) as f:
        runs = [b for b in json.load(f)["benchmarks"] if b.get("run_type") == "iteration"]
    by_name = {}
    for run in runs:
        by_name.setdefault(run["run_name"], []).append(run)

    def time_per_item(run):
        # real_time is per iteration; items per iteration follow from the rate.
        seconds = run["real_time"] * {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[run["time_unit"]]
        items = run.get("items_per_second", 0) * seconds
        return seconds / items if items else seconds

    def ratio(big, small):
        a, b = by_name.get(big, []), by_name.get(small, [])
        return [time_per_item(x) / time_per_item(y) for x, y in zip(a, b)]

    def basis(values, note=""):
        return "%d repetitions, %s%s" % (len(values), median_interval(values), note)

    rows = []
    for family, sizes in (("BM_TranslateParse_ToolArgs", (10, 10000, 100000)),
                          ("BM_TranslateParse_LauncherOptions", (10, 10000, 100000)),
                          ("BM_SetJavaCommandLineProp", (10, 10000, 100000)),
                          ("BM_ReadKnownVMs", (1, 10000, 100000))):
        values = ratio("%s/%d" % (family, sizes[2]), "%s/%d" % (family, sizes[1]))
        rows.append([family.replace("BM_", ""), "per item at %d / at %d" % (sizes[2], sizes[1]),
                     "%.2f" % median(values), basis(values)])
    values = ratio("BM_CheckJvmType/10/100000", "BM_CheckJvmType/1000/1")
    rows.append(["CheckJvmType", "per option: 100000-line jvm.cfg / 1-line", "%.2f" % median(values),
                 basis(values)])
    values = ratio("BM_doEscape/1048576", "BM_doEscape/64")
    rows.append(["doEscape", "per unit at 1 Mi units / at 64", "%.2f" % median(values), basis(values)])
    values = ratio("BM_DefaultArguments_1MB/1048576", "BM_doEscape/1048576")
    rows.append(["DefaultArguments, 1 MiB", "per byte / doEscape per unit", "%.2f" % median(values), basis(values)])
    values = ratio("BM_parse_stack_size", "BM_sscanf_reference")
    rows.append(["parse_stack_size", "per text / a bare sscanf", "%.2f" % median(values), basis(values)])
    table.rows(["operation", "figure", "ratio (median)", "basis"], rows)
    table.text("")
    table.text("Raw times for this machine: %s" % os.path.join(os.path.basename(bench.build), "bench/micro.json"))


# ---- the tool: its start-up and its scan -------------------------------------

GIB = 1 << 30


def read_jvms(build):
    """The machine's runtimes by feature release, as the build found them."""
    jvms = {}
    path = os.path.join(build, "bench/jvms.txt")
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                feature, library = line.split(None, 1)
                jvms.setdefault(feature, library.strip())
    return jvms


def tool_image(bench, key, library, jar):
    if key not in bench.images:
        libjava = os.path.join(os.path.dirname(os.path.dirname(library)), "libjava.so")
        bench.images[key] = layout_image(os.path.join(bench.work, key), bench.build, library, libjava, jar)
    return key


def tool_section(bench, table, quick):
    table.section("The tool: its start-up")
    jvms = read_jvms(bench.build)
    base_jar = os.path.join(bench.build, "bench/tool-base.jar")
    jar = os.path.join(bench.build, "image/lib/zoltorbtools.jar")
    base_commit = cache_value(bench.build, "MORLAN_BENCH_TOOL_BASE")
    sample = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "java/sample/core.dmp")
    table.text("The sample run (`morlan java/sample/core.dmp`) with this tree's tool jar against the jar built "
               "from commit %s (before the tool's start-up and scan were reworked), each on the same image "
               "but for the jar, in alternating pairs." % base_commit)
    table.text("")
    rows = []
    count = max(10, bench.pairs // 2)
    for feature, limit in (("17", 0.65), ("25", 0.80)):
        library = jvms.get(feature)
        if not library or not os.path.exists(base_jar):
            rows.append(["JVM %s" % feature, "-", "", "no such JVM or no yardstick jar", "<= %g" % limit, "not run"])
            continue
        base = tool_image(bench, "tool-base-%s" % feature, library, base_jar)
        new = tool_image(bench, "tool-%s" % feature, library, jar)
        log("tool start-up, JVM %s: %d alternating pairs" % (feature, count))
        rounds = bench.rounds_of([bench.morlan(base, [sample]), bench.morlan(new, [sample])], count)
        ratios = [b / a for a, b in rounds]
        rows.append(["JVM %s" % feature, "%.3f" % median(ratios), median_interval(ratios),
                     "%d pairs; %.1f ms against %.1f ms" % (count, 1000 * median([r[1] for r in rounds]),
                                                            1000 * median([r[0] for r in rounds])),
                     "<= %g" % limit, goal(median(ratios), limit)])
        table.figure("sample run / %s's tool, JVM %s, wall" % (base_commit, feature), median(ratios),
                     "%d pairs, %s" % (count, median_interval(ratios)), limit)
    table.rows(["runtime", "this tool / yardstick (median)", "95% interval of the median", "basis", "goal", ""],
               rows)



# The goals of the whole run against bench/scan on a dump warm in the page
# cache, by kind and size in GiB; memory in kB. The C survey reads 1 GiB of
# holes in less time than the JVM takes to start: that figure has no goal.
SCAN_GOALS = {("random", 4): 1.45, ("sparse", 4): 1.30, ("random", 1): 1.7}
PEAK_RSS_GOAL_KB = 48 * 1000


def scan_section(bench, table, quick, dumps):
    table.section("The tool's scan")
    jvms = read_jvms(bench.build)
    if not jvms and bench.real_jvm:
        jvms = {"17": bench.real_jvm}
    jar = os.path.join(bench.build, "image/lib/zoltorbtools.jar")
    base_jar = os.path.join(bench.build, "bench/tool-base.jar")
    base_commit = cache_value(bench.build, "MORLAN_BENCH_TOOL_BASE")
    tools = {feature: tool_image(bench, "tool-%s" % feature, jvms[feature], jar)
             for feature in ("17", "25") if feature in jvms}
    if not tools:
        return
    scanner = os.path.join(bench.build, "bench/scan")
    sizes = [1] if quick else [1, 4]
    table.text("The whole run of the tool (default heap) against `bench/scan`, the same survey in C with "
               "`memchr` and a 64 KiB buffer that starts a page, on dumps warm in the page cache: "
               "pseudo-random bytes, and a sparse file with a few records. Both print the same report, "
               "checked before the rounds; each round runs the C survey and the tool on every JVM, in an "
               "order that rotates and reverses from round to round. Peak memory: maximum resident set "
               "size (`/usr/bin/time -v`).")
    table.text("")
    rows = []
    times = {}
    peaks = {}
    made = []
    try:
        for kind in ("random", "sparse"):
            for gib in sizes:
                path = os.path.join(dumps, "bench-%s-%dg.dmp" % (kind, gib))
                log("tool scan: %s %d GiB" % (kind, gib))
                subprocess.run([scanner, "--" + kind, str(gib * GIB), path], check=True)
                made.append(path)
                theirs = subprocess.run([scanner, path], capture_output=True, text=True)
                commands = [[scanner, path]]
                for feature, tool in tools.items():
                    command = bench.morlan(tool, [path])
                    ours = subprocess.run(command, env=BASE_ENV, capture_output=True, text=True)
                    if ours.returncode != 0 or ours.stdout != theirs.stdout:
                        raise SystemExit("the tool (JVM %s) and bench/scan disagree on %s:\n%s%s\n%s" %
                                         (feature, path, ours.stdout, ours.stderr, theirs.stdout))
                    commands.append(command)
                count = (3 if quick else 10) if gib == 1 else 8
                rounds = bench.rounds_of(commands, count)
                limit = SCAN_GOALS.get((kind, gib))
                for column, (feature, tool) in enumerate(tools.items(), 1):
                    ratios = [r[column] / r[0] for r in rounds]
                    times[feature, kind, gib] = median([r[column] for r in rounds])
                    rows.append(["%s, %d GiB, JVM %s" % (kind, gib, feature), "%.3f" % median(ratios),
                                 median_interval(ratios),
                                 "%d rounds; %.3f s against %.3f s" % (count, times[feature, kind, gib],
                                                                       median([r[0] for r in rounds])),
                                 "<= %g" % limit if limit else "", goal(median(ratios), limit) if limit else ""])
                    if limit:
                        table.figure("scan / C scanner, %s %d GiB, JVM %s, wall" % (kind, gib, feature),
                                     median(ratios), "%d rounds, %s" % (count, median_interval(ratios)), limit)
                    if kind == "random":
                        for heap in ([], ["-J-Xmx64m"]):
                            peaks[feature, gib, bool(heap)] = bench.peak_rss_kb(bench.morlan(tool, heap + [path]))
                if gib == 1 and kind == "random":
                    cliff_rows(bench, table, path, scanner, tools, quick)
                if gib == 1 and kind == "random" and os.path.exists(base_jar) and "17" in jvms:
                    base = tool_image(bench, "tool-base-17", jvms["17"], base_jar)
                    rounds = bench.rounds_of([[scanner, path], bench.morlan(base, [path])], 3 if quick else 6)
                    ratios = [t / c for c, t in rounds]
                    rows.append(["random, 1 GiB, JVM 17, %s's tool" % base_commit, "%.3f" % median(ratios),
                                 median_interval(ratios), "%d pairs" % len(rounds), "", ""])
                if gib == 4:
                    os.unlink(path)
                    made.remove(path)
    finally:
        if not os.environ.get("MORLAN_BENCH_KEEP"):
            for path in made:
                os.unlink(path)
    table.rows(["dump", "tool / C scanner (median)", "95% interval of the median", "basis", "goal", ""], rows)
    table.text("")
    rows = []
    for feature in tools:
        if 4 in sizes:
            for kind in ("random", "sparse"):
                growth = times[feature, kind, 4] / times[feature, kind, 1]
                rows.append(["JVM %s, %s: 4 GiB / 1 GiB, median wall time" % (feature, kind), "%.2f" % growth,
                             "<= 4.4", goal(growth, 4.4)])
                table.figure("tool, JVM %s, %s: 4 GiB / 1 GiB wall" % (feature, kind), growth, "medians above",
                             4.4)
        for heap in (False, True):
            label = "-J-Xmx64m" if heap else "default heap"
            largest = max(sizes)
            peak = peaks[feature, largest, heap]
            rows.append(["JVM %s, peak RSS at %d GiB, %s (kB)" % (feature, largest, label), "%d" % peak,
                         "<= %d" % PEAK_RSS_GOAL_KB, goal(peak, PEAK_RSS_GOAL_KB)])
            table.figure("tool peak RSS, JVM %s, %s, %d GiB (kB)" % (feature, label, largest), peak, "1 run",
                         PEAK_RSS_GOAL_KB)
            if 4 in sizes:
                growth = peaks[feature, 4, heap] / peaks[feature, 1, heap]
                rows.append(["JVM %s, peak RSS, %s: 4 GiB / 1 GiB" % (feature, label), "%.3f" % growth,
                             "<= 1.1", goal(growth, 1.1)])
    table.rows(["figure", "measured", "goal", ""], rows)


def cliff_rows(bench, table, path, scanner, tools, quick):
    """Where a copy's destination lies in its page: the C survey's buffer at
    a page and 16 bytes past one, and the tool run with a property of
    several lengths, which moves what the C library hands out after it."""
    count = 3 if quick else 8
    offsets = [0, 16, 64]
    log("tool scan: buffer offsets %s" % offsets)
    rounds = bench.rounds_of([[scanner, "--offset", str(o), path] for o in offsets], count)
    rows = [["C survey, buffer %d bytes past a page" % o, "%.3f" % median([r[k] / r[0] for r in rounds]),
             median_interval([r[k] / r[0] for r in rounds]), "%d rounds" % count]
            for k, o in enumerate(offsets)]
    lengths = [0, 8, 16, 24, 40, 1000]
    for feature, tool in tools.items():
        log("tool scan: JVM %s, option strings of %s bytes" % (feature, lengths))
        commands = [[scanner, path]] + [bench.morlan(tool, ["-J-Dmorlan.bench.pad=" + "x" * n, path])
                                        for n in lengths]
        rounds = bench.rounds_of(commands, count)
        medians = []
        for k, n in enumerate(lengths, 1):
            ratios = [r[k] / r[0] for r in rounds]
            medians.append(median(ratios))
            rows.append(["tool, JVM %s, a property %d bytes longer" % (feature, n), "%.3f" % median(ratios),
                         median_interval(ratios), "%d rounds, against the C survey" % count])
        spread = max(medians) / min(medians)
        table.figure("scan, JVM %s: largest / smallest ratio over option lengths" % feature, spread,
                     "%d lengths, %d rounds" % (len(lengths), count), 1.05)
    table.text("Where the copies land, on the 1 GiB pseudo-random dump: the C survey's buffer at a page "
               "and past one (against the buffer at a page), and the tool with an option string of "
               "several lengths, which moves where the C library's blocks start (against the C survey).")
    table.text("")
    table.rows(["run", "ratio (median)", "95% interval of the median", "basis"], rows)
    table.text("")


EMPTY_CLASS = "Empty"

# Goals of the short run over the JVM's floor, by feature release: with the
# archive, and without one (the figures of the runs before it).
ARCHIVE_GOALS = {"17": (1.06, 1.14), "25": (1.05, 1.25)}


def archive_image(bench, feature, library, jar):
    """The tool's image with the archive of its classes, made by the image's
    own bin/morlan-archive as the package's postinst makes it."""
    key = "archive-%s" % feature
    if key not in bench.images:
        home = bench.images[tool_image(bench, key, library, jar)]
        shutil.copy2(os.path.join(bench.build, "image/bin/morlan-archive"), os.path.join(home, "bin"))
        shutil.copy2(os.path.join(bench.build, "image/lib/training.dmp"), os.path.join(home, "lib"))
        made = subprocess.run([os.path.join(home, "bin/morlan-archive")], env=BASE_ENV, capture_output=True, text=True)
        if made.returncode != 0:
            raise SystemExit("bin/morlan-archive failed on JVM %s: %s" % (feature, made.stderr))
    return key


def archive_section(bench, table, quick):
    table.section("The short run against the JVM's floor: the class archive")
    jvms = read_jvms(bench.build)
    # Its compiled class, as a directory: no jar, so the floor loads none of
    # the zip and jar classes that the tool's class path costs.
    empty_classes = os.path.join(bench.build, "bench/bench_empty.classes")
    jar = os.path.join(bench.build, "image/lib/zoltorbtools.jar")
    sample = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "java/sample/core.dmp")
    table.text("The sample run (`morlan java/sample/core.dmp`) with the archive of the tool's classes that "
               "`bin/morlan-archive` made for the image (a class-data archive of the training run's classes on 17, the "
               "ahead-of-time cache on 25; what the package's postinst runs), and without one, each against "
               "the floor (bench/floor.cpp) running an empty main class from a directory with the launcher's "
               "options (on 17: 395 classes loaded, the sample run 519). The three run side by side in rotating order; each figure is the median of a "
               "round's ratio to the floor.")
    table.text("")
    rows = []
    # Short runs on a loaded machine: twice the rounds of the tool's pairs.
    count = 20 if quick else max(40, bench.pairs)
    for feature, (limit, today) in ARCHIVE_GOALS.items():
        library = jvms.get(feature)
        if not library or not os.path.exists(os.path.join(empty_classes, EMPTY_CLASS + ".class")):
            rows.append(["JVM %s" % feature, "-", "", "no such JVM or no Empty.class", "", "not run"])
            continue
        plain = tool_image(bench, "tool-%s" % feature, library, jar)
        archived = archive_image(bench, feature, library, jar)
        trace = subprocess.run(bench.morlan(archived, [sample]), env=dict(BASE_ENV, _JAVA_LAUNCHER_DEBUG="1"),
                               capture_output=True, text=True).stdout
        outputs = [subprocess.run(bench.morlan(image, [sample]), env=BASE_ENV, capture_output=True, text=True)
                   for image in (plain, archived)]
        if "\nClass archive: " not in "\n" + trace or outputs[0].stdout != outputs[1].stdout or outputs[1].stderr:
            raise SystemExit("JVM %s: the archive is not used, or the run's output differs:\n%s" % (feature, trace))
        floor = bench.floor(plain, [sample])
        floor[floor.index(MAIN_CLASS)] = EMPTY_CLASS
        floor = [("-Djava.class.path=" + empty_classes) if word.startswith("-Djava.class.path=") else word
                 for word in floor]
        log("short run over the floor, JVM %s: %d rounds of three" % (feature, count))
        rounds = bench.rounds_of([floor, bench.morlan(archived, [sample]), bench.morlan(plain, [sample])], count)
        for label, index, goal_value in (("with the archive", 1, limit), ("without an archive", 2, today)):
            ratios = [r[index] / r[0] for r in rounds]
            rows.append(["JVM %s, %s" % (feature, label), "%.3f" % median(ratios), median_interval(ratios),
                         "%d rounds; %.1f ms against %.1f ms" % (count, 1000 * median([r[index] for r in rounds]),
                                                                 1000 * median([r[0] for r in rounds])),
                         "<= %g" % goal_value, goal(median(ratios), goal_value)])
            table.figure("sample run / empty-main floor, JVM %s, %s" % (feature, label), median(ratios),
                         "%d rounds, %s" % (count, median_interval(ratios)), goal_value)
    table.rows(["runtime", "run / floor (median)", "95% interval of the median", "basis", "goal", ""], rows)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", required=True)
    parser.add_argument("--results", help="write the table here too (markdown)")
    parser.add_argument("--pairs", type=int,
                        help="alternating pairs of the real-JVM start-up comparison, three times as many with "
                             "the test JVM (default 100, with --quick 20)")
    parser.add_argument("--quick", action="store_true",
                        help="fewer pairs, rounds and repetitions everywhere, no 100,000-argument test-JVM run")
    options = parser.parse_args()
    pairs = options.pairs or (20 if options.quick else 100)

    build = os.path.abspath(options.build)
    work = tempfile.mkdtemp(prefix="morlan-bench-")
    table = Table()
    load_before = load_average()
    started = datetime.datetime.now()
    try:
        bench = Bench(build, work, pairs)
        archive_section(bench, table, options.quick)
        tool_section(bench, table, options.quick)
        scan_section(bench, table, options.quick, os.environ.get("MORLAN_BENCH_DUMPS") or work)
        floor_section(bench, table)
        per_argument_section(bench, table, options.quick)
        sizes = [10, 1000, 10000] if options.quick else [10, 1000, 10000, 100000]
        scaling_section(bench, table, sizes, options.quick)
        vm_names_section(bench, table)
        inputs_section(bench, table)
        micro_section(bench, table, options.quick)
    finally:
        keep = os.environ.get("MORLAN_BENCH_KEEP")
        if not keep:
            shutil.rmtree(work, ignore_errors=True)
    seconds = (datetime.datetime.now() - started).total_seconds()
    header = ["# Benchmark results", "",
              "Date: %s. Machine: %d cores; load average %s before, %s after; %.0f s." %
              (started.strftime("%Y-%m-%d %H:%M"), os.cpu_count(), load_before, load_average(), seconds),
              "Produced by `bench/run`%s." % (" --quick: fewer pairs, rounds and repetitions everywhere"
                                               if options.quick else "")]
    text = "\n".join(header) + "\n" + table.summary_markdown() + table.render()
    # A quick run is for trying things out: it leaves the recorded table alone.
    if options.results and not options.quick:
        full = options.results
    else:
        full = os.path.join(build, "bench/RESULTS-quick.md" if options.quick else "bench/RESULTS.md")
    with open(full, "w") as f:
        f.write(text)
    for line in header[2:]:
        print(textwrap.fill(line, 100))
    if options.quick:
        print("The recorded table is left alone.")
    print()
    print(table.summary_terminal(), end="")
    print("\nThe full table: %s" % os.path.relpath(full))


if __name__ == "__main__":
    main()
