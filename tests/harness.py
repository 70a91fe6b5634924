"""What the Python tests share: the table of builds, the programs' paths, a
scratch working directory, and the command line every script takes.

A script ends with harness.main(...), which reads --bin-dir and the script's
own flags and then runs its tests; OPTIONS holds what was read.
"""
import argparse
import collections
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

Build = collections.namedtuple("Build", "bound result_dir largest_m")

# Each build is named by its genus bound.
BUILDS = {
    177: Build(177, "output3", 88),
    80: Build(80, "output", 41),
    100: Build(100, "output2", 53),
}
RESULT_DIRS = {b: build.result_dir for b, build in BUILDS.items()}

OPTIONS = argparse.Namespace(bin_dir=None)


def program(build, mpi=False):
    return os.path.join(OPTIONS.bin_dir, "treewalk_%s%d" % ("mpi_" if mpi else "", build))


def result_name(build, m, k):
    """The result file of a run, relative to its working directory."""
    return os.path.join(RESULT_DIRS[build], "wilf_%d_%d" % (m, k))


def run(build, args, cwd, **kw):
    """One run of a program, its output as text."""
    return subprocess.run([program(build)] + [str(a) for a in args], cwd=cwd,
                          capture_output=True, text=True, **kw)


class Workdir:
    """A fresh working directory holding the given result directories (all
    three by default); removed on leaving a with block, or by close()."""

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


def main(flags=(), paths=()):
    """Reads --bin-dir, the script's FLAGS (on or off) and PATHS (required,
    made absolute) into OPTIONS, and runs the tests with what is left of the
    command line."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin-dir", required=True, help="directory holding the treewalk builds")
    for name, text in flags:
        parser.add_argument(name, action="store_true", help=text)
    for name in paths:
        parser.add_argument(name, required=True)
    args, rest = parser.parse_known_args()
    for name in ["bin_dir"] + [p.lstrip("-").replace("-", "_") for p in paths]:
        setattr(args, name, os.path.abspath(getattr(args, name)))
    OPTIONS.__dict__.update(vars(args))
    unittest.main(module="__main__", argv=[sys.argv[0]] + rest)
