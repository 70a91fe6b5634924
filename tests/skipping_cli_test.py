#!/usr/bin/env python3
"""Every way of running a walk that leaves out subtrees writes, byte for byte,
the result file of the walk that visits every descendant (--exhaustive).

Usage: python3 skipping_cli_test.py --bin-dir BUILD_DIR [--quick] [unittest options]
"""
import os
import subprocess
import unittest

import harness
from harness import RESULT_DIRS, Workdir, mpirun, program

# Starts with a line in each build, and one whose tree holds none.
STARTS = [(80, 13, 1), (80, 19, 1), (100, 15, 1), (177, 13, 1), (100, 16, 2)]
QUICK_STARTS = [(80, 13, 1), (100, 15, 1)]


# How a mode runs build with its extra arguments, in the working directory.
MODES = {
    "plain": lambda b: [program(b)],
    "threads": lambda b: [program(b), "-j", "4"],
    "journal": lambda b: [program(b), "--journal", "run.journal"],
    "journal on threads": lambda b: [program(b), "-j", "3", "--journal", "run.journal"],
    "statistics": lambda b: [program(b), "-j", "2", "--stats", "s.csv"],
    "mpi": lambda b: mpirun(2) + [program(b, True), "-j", "2"],
}


def run(cmd, cwd):
    return subprocess.run([str(c) for c in cmd], cwd=cwd, capture_output=True, text=True, timeout=600)


class Skipping(unittest.TestCase):
    def test_every_mode_writes_the_exhaustive_file(self):
        mpi = harness.has_mpirun() and os.path.exists(program(80, True))
        for build, m, k in QUICK_STARTS if harness.OPTIONS.quick else STARTS:
            with Workdir("skipping_") as w:
                r = run([program(build), "--exhaustive", m, k], w.path)
                self.assertEqual(r.returncode, 0, r.stderr)
                want = w.result(build, m, k)
                for name, mode in MODES.items():
                    if name == "mpi" and not mpi:
                        continue
                    with self.subTest(build=build, m=m, k=k, mode=name):
                        os.remove(w.at(os.path.join(RESULT_DIRS[build], "wilf_%d_%d" % (m, k))))
                        for f in ("run.journal", "s.csv"):
                            if os.path.exists(w.at(f)):
                                os.remove(w.at(f))
                        r = run(mode(build) + [m, k], w.path)
                        self.assertEqual(r.returncode, 0, r.stderr)
                        self.assertEqual(w.result(build, m, k), want)

    def test_a_grid_writes_the_exhaustive_files(self):
        build, m = 80, 13
        with Workdir("skipping_") as w:
            want = {}
            for k in range(1, m):
                r = run([program(build), "--exhaustive", m, k], w.path)
                self.assertEqual(r.returncode, 0, r.stderr)
                want[k] = w.result(build, m, k)
                os.remove(w.at(os.path.join(RESULT_DIRS[build], "wilf_%d_%d" % (m, k))))
            self.assertTrue(any(want.values()), "the grid should hold a line")
            r = run([program(build), "-j", "3", "--grid", "%d..%d" % (m, m)], w.path)
            self.assertEqual(r.returncode, 0, r.stderr)
            for k in range(1, m):
                self.assertEqual(w.result(build, m, k), want[k], "k=%d" % k)

    def test_statistics_say_which_walk_ran(self):
        with Workdir("skipping_") as w:
            rows = {}
            for walk in ("skipping", "exhaustive"):
                extra = ["--exhaustive"] if walk == "exhaustive" else []
                r = run([program(80)] + extra + ["--stats", "s.csv", 19, 1], w.path)
                self.assertEqual(r.returncode, 0, r.stderr)
                lines = w.read("s.csv", "r").splitlines()
                header = lines[0].split(",")
                self.assertEqual(header[-4:], ["skipped_subtrees", "walk", "program", "commit"])
                total = dict(zip(header, lines[-1].split(",")))
                self.assertEqual(total["walk"], walk)
                rows[walk] = total
            # The walk that skips builds far fewer children, and says where it
            # left subtrees out; the exhaustive walk leaves none out.
            self.assertGreater(int(rows["skipping"]["skipped_subtrees"]), 0)
            self.assertEqual(rows["exhaustive"]["skipped_subtrees"], "0")
            self.assertLess(10 * int(rows["skipping"]["children"]), int(rows["exhaustive"]["children"]))
            self.assertEqual(rows["skipping"]["lines"], rows["exhaustive"]["lines"])


if __name__ == "__main__":
    harness.main(flags=[("--quick", "fewer starts, for the instrumented builds")])
