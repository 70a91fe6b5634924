"""What the Python tests and benchmarks share: the table of builds, the
programs' paths, the mpirun command, scratch folders, and the command line
every test script takes.

A test script ends with harness.main(...), which reads --bin-dir and the
script's own flags and then runs its tests; OPTIONS holds what was read. A
benchmark reads its own command line and names the build folder with
use_bin_dir.
"""
import argparse
import collections
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

Build = collections.namedtuple("Build", "bound result_dir largest_m")

# Each build is named by its genus bound.
BUILDS = {
    177: Build(177, "output3", 88),
    80: Build(80, "output", 41),
    100: Build(100, "output2", 53),
}
RESULT_DIRS = {b: build.result_dir for b, build in BUILDS.items()}

# Builds of further genus bounds (cmake -DTREEWALK_EXTRA_BOUNDS="200;250"):
# the tests of the command line take those whose programs are built, the
# tests of the kept grids those whose grids are kept.
EXTRA_BUILDS = {
    200: Build(200, "output_200", 105),
    250: Build(250, "output_250", 127),
}


def every_build():
    """The three builds and every further one whose program is built."""
    built = {b: e for b, e in EXTRA_BUILDS.items()
             if OPTIONS.bin_dir and os.path.exists(program(b))}
    return {**BUILDS, **built}

OPTIONS = argparse.Namespace(bin_dir=None)


def use_bin_dir(path):
    """Where the programs are, for scripts that read their own command line."""
    OPTIONS.bin_dir = os.path.abspath(path)


def program(build, mpi=False):
    return os.path.join(OPTIONS.bin_dir, "treewalk_%s%d" % ("mpi_" if mpi else "", build))


def command(build, args, mpi=False):
    """The command line of a program, its arguments as text."""
    return [program(build, mpi)] + [str(a) for a in args]


def has_mpirun():
    return shutil.which("mpirun") is not None


def mpirun(processes, oversubscribe=True):
    """The start of a command that runs this many processes under MPI."""
    # CI runs as root, which mpirun refuses unless told.
    root = ["--allow-run-as-root"] if os.geteuid() == 0 else []
    return ["mpirun"] + root + (["--oversubscribe"] if oversubscribe else []) + ["-np", str(processes)]


def wait_for_processes_in(directory, most=60):
    """Waits until no process runs in directory (killed MPI ranks linger)."""
    deadline = time.monotonic() + most
    while time.monotonic() < deadline:
        here = []
        for pid in os.listdir("/proc"):
            try:
                if pid.isdigit() and os.readlink("/proc/%s/cwd" % pid) == directory:
                    here.append(pid)
            except OSError:
                pass
        if not here:
            return
        time.sleep(0.05)
    raise AssertionError("processes still running in %s" % directory)


def signalled_after(tasks, sig, env=None):
    """The environment of a run that sends itself sig once this many of its
    tasks are done and kept in its journal: a stop part way on any machine."""
    return dict(env or os.environ, TREEWALK_SIGNAL_AFTER_TASKS="%d:%d" % (tasks, sig))


class Held:
    """A run started with TREEWALK_HOLD_AFTER_TASKS: entering waits until it
    says it holds (its files locked, `tasks` tasks done and kept), leaving
    lets it go on by ending its standard input. Lines it wrote on standard
    error before the hold are in `before`."""

    def __init__(self, cmd, cwd, tasks=1, env=None, **kw):
        env = dict(env or os.environ, TREEWALK_HOLD_AFTER_TASKS=str(tasks))
        kw.setdefault("stderr", subprocess.PIPE)
        self.process = subprocess.Popen([str(c) for c in cmd], cwd=cwd, env=env, stdin=subprocess.PIPE,
                                        text=True, **kw)
        self.before = []

    def __enter__(self):
        for line in self.process.stderr:
            if line.startswith("Held after "):
                return self
            self.before.append(line)
        self.process.wait()
        raise AssertionError("the run ended without holding: %s" % "".join(self.before))

    def __exit__(self, *exc):
        self.process.stdin.close()

    def finish(self, timeout=120):
        """Standard output and what is left of standard error once the run
        has ended (read through the files already read from)."""
        err = self.process.stderr.read()
        out = self.process.stdout.read() if self.process.stdout else None
        self.process.wait(timeout)
        for f in (self.process.stdout, self.process.stderr):
            if f:
                f.close()
        return out, err


def result_name(build, m, k):
    """The result file of a run, relative to its working directory."""
    return os.path.join(RESULT_DIRS[build], "wilf_%d_%d" % (m, k))


def run(build, args, cwd, **kw):
    """One run of a program, its output as text."""
    return subprocess.run([program(build)] + [str(a) for a in args], cwd=cwd,
                          capture_output=True, text=True, **kw)


class Workdir:
    """A fresh working directory holding the given result directories (all
    three by default, none with dirs=()); removed on leaving a with block, or
    by close()."""

    def __init__(self, prefix="treewalk_", dirs=None):
        self.path = tempfile.mkdtemp(prefix=prefix)
        for d in RESULT_DIRS.values() if dirs is None else dirs:
            os.mkdir(os.path.join(self.path, d))

    @classmethod
    def for_test(cls, test, prefix="treewalk_", dirs=None):
        """One that lives as long as the test."""
        work = cls(prefix, dirs)
        test.addCleanup(work.close)
        return work

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        shutil.rmtree(self.path, ignore_errors=True)

    def at(self, *parts):
        return os.path.join(self.path, *parts)

    def read(self, name, mode="rb"):
        with open(self.at(name), mode) as f:
            return f.read()

    def result(self, build, m, k):
        return self.read(result_name(build, m, k))

    def listing(self):
        """Every path under the directory, for seeing what a run left."""
        found = []
        for root, dirs, files in os.walk(self.path):
            for name in dirs + files:
                found.append(os.path.relpath(os.path.join(root, name), self.path))
        return sorted(found)


def main(flags=(), paths=(), bin_dir=True, when_quick=()):
    """Reads --bin-dir (unless bin_dir is false), the script's FLAGS (on or
    off) and PATHS (required, made absolute) into OPTIONS, and runs the tests
    with what is left of the command line: with --quick and no test named,
    the tests WHEN_QUICK names, if any."""
    parser = argparse.ArgumentParser()
    if bin_dir:
        parser.add_argument("--bin-dir", required=True, help="directory holding the treewalk builds")
    for name, text in flags:
        parser.add_argument(name, action="store_true", help=text)
    for name in paths:
        parser.add_argument(name, required=True)
    args, rest = parser.parse_known_args()
    for name in (["bin_dir"] if bin_dir else []) + [p.lstrip("-").replace("-", "_") for p in paths]:
        setattr(args, name, os.path.abspath(getattr(args, name)))
    OPTIONS.__dict__.update(vars(args))
    if getattr(OPTIONS, "quick", False) and not rest:
        rest = list(when_quick)
    unittest.main(module="__main__", argv=[sys.argv[0]] + rest)
