#!/usr/bin/env python3
"""The MPI programs and --grid, as a user meets them, on this one machine.

Usage: python3 mpi_test.py --bin-dir BUILD_DIR [--quick] [unittest options]
"""
import os
import random
import re
import signal
import subprocess
import unittest

import harness
from harness import BUILDS, OPTIONS, Workdir, mpirun, program, result_name, wait_for_processes_in

# Starts with lines (13 1, 15 1) and without, quick in every build.
STARTS = [(13, 1), (16, 2), (20, 3), (25, 5), (3, 1), (9, 2)]
QUICK_STARTS = [(13, 1), (16, 2)]


def run(cmd, cwd, timeout=300):
    return subprocess.run([str(c) for c in cmd], cwd=cwd, capture_output=True, text=True,
                          timeout=timeout)


@unittest.skipUnless(harness.has_mpirun(), "no mpirun")
class Mpi(unittest.TestCase):
    def test_files_are_those_of_the_single_program(self):
        with Workdir("mpi_") as w:
            for build in BUILDS:
                for m, k in QUICK_STARTS if OPTIONS.quick else STARTS:
                    one = run([program(build, False), m, k], w.path)
                    self.assertEqual(one.returncode, 0, one.stderr)
                    want = w.result(build, m, k)
                    for processes, threads in ((1, 1), (2, 1), (4, 1), (2, 3)):
                        r = run(mpirun(processes) + [program(build, True), "-j", threads, m, k], w.path)
                        self.assertEqual(r.returncode, 0, r.stderr)
                        lines = r.stdout.splitlines()
                        self.assertEqual(len(lines), 2, r.stdout)  # banner and time, once
                        self.assertEqual(lines[0], one.stdout.splitlines()[0])
                        self.assertRegex(lines[1], r"^ Computation time = \S+ s\.$")
                        self.assertEqual(w.result(build, m, k), want,
                                         "build %d m=%d k=%d -np %d -j %d" % (build, m, k, processes, threads))

    def test_command_line_checks_speak_once(self):
        with Workdir("mpi_") as w:
            for args, status, message in (([5], 255, "Usage : "), ([5, 5], 254, "k must be in [1,m-1]"),
                                          ([42, 1], 253, "m must be at most 41")):
                r = run(mpirun(3) + [program(80, True)] + args, w.path)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertEqual(r.stderr.count(message), 1, r.stderr)

    def test_a_process_that_dies_fails_the_run(self):
        # One of the other processes is killed while the first holds the job
        # after its first task.
        with Workdir("mpi_") as w:
            cmd = mpirun(3) + [program(100, True), "--exhaustive", "19", "1"]
            with harness.Held(cmd, w.path, stdout=subprocess.PIPE, start_new_session=True) as held:
                p = held.process
                pids = subprocess.run(["pgrep", "-f", "-s", str(p.pid), "treewalk_mpi_100"],
                                      capture_output=True, text=True).stdout.split()
                pids = [x for x in pids if int(x) != p.pid]  # not mpirun itself
                self.assertEqual(len(pids), 3, pids)
                os.kill(int(sorted(pids, key=int)[-1]), signal.SIGKILL)
            out, err = held.finish()
            self.assertNotEqual(p.returncode, 0)
            self.assertNotIn("Computation time", out)
            self.assertRegex("".join(held.before) + err, r"(?i)signal|killed|exited|abort")

    def test_killed_jobs_resume_from_their_journal(self):
        build, m, k = 100, 19, 1
        with Workdir("mpi_") as w:
            # The exhaustive walk, whose run has tasks enough to be killed part way.
            self.assertEqual(run([program(build, False), "--exhaustive", "--stats", "full.csv", m, k],
                                 w.path).returncode, 0)
            want = w.result(build, m, k)
            with open(os.path.join(w.path, "full.csv"), "rb") as f:
                want_stats = f.read()
            os.remove(w.at(result_name(build, m, k)))
            rng = random.Random(5)
            cmd = mpirun(2) + [program(build, True), "--exhaustive", "--journal", "j", "--stats", "s.csv", str(m),
                               str(k)]
            # The first process kills itself once a chosen number of tasks
            # are done and kept, five times; then the job runs to its end.
            for _ in range(5):
                r = subprocess.run(cmd, cwd=w.path, env=harness.signalled_after(rng.randint(1, 200), signal.SIGKILL),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                self.assertNotEqual(r.returncode, 0)
                # The job's processes can outlive mpirun for a while, and
                # while they hold the result file a resume is refused.
                wait_for_processes_in(w.path)
            r = run(cmd, w.path)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(w.result(build, m, k), want)
            # Each row names the program that wrote it.
            want_stats = want_stats.replace(b",treewalk_%d," % build, b",treewalk_mpi_%d," % build)
            with open(os.path.join(w.path, "s.csv"), "rb") as f:
                self.assertEqual(f.read(), want_stats)
            # A journal of the single program resumes under MPI and back: same plan.
            r = run([program(build, False), "--exhaustive", "--journal", "j", "--stats", "s.csv", m, k], w.path)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(w.result(build, m, k), want)

    def test_foreign_journal_is_refused(self):
        with Workdir("mpi_") as w:
            self.assertEqual(run([program(80, False), "--journal", "j", 16, 2], w.path).returncode, 0)
            r = run(mpirun(2) + [program(80, True), "--journal", "j", 16, 3], w.path)
            self.assertNotEqual(r.returncode, 0)
            self.assertIn("belongs to the run of m = 16, k = 2, not of m = 16, k = 3", r.stderr)


class Grid(unittest.TestCase):
    SUMMARY = re.compile(r"^m = (\d+), k = (\d+): (\d+) children, (\d+) lines, (\d+) counterexamples, \S+ s$")

    def check_grid(self, cmd, build, low, high):
        with Workdir("mpi_") as w:
            r = run(cmd + ["--grid", "%d..%d" % (low, high)], w.path)
            self.assertEqual(r.returncode, 0, r.stderr)
            rows = [self.SUMMARY.match(l) for l in r.stdout.splitlines()]
            self.assertTrue(all(rows), r.stdout)
            seen = [(int(x.group(1)), int(x.group(2))) for x in rows]
            self.assertEqual(sorted(seen), [(m, k) for m in range(low, high + 1) for k in range(1, m)])
            for x in rows:
                m, k = int(x.group(1)), int(x.group(2))
                got = w.result(build, m, k)
                stats = os.path.join(w.path, "s.csv")
                one = run([program(build, False), "--stats", stats, m, k], w.path)
                self.assertEqual(one.returncode, 0, one.stderr)
                self.assertEqual(w.result(build, m, k), got, (m, k))
                with open(stats) as f:
                    total = f.read().splitlines()[-1].split(",")
                self.assertEqual((x.group(3), x.group(4)), (total[1], total[5]), (m, k))
            # One line per (m, k) as it completes: a grid is one run, whose
            # small (m, k) may end before the largest, which starts first.
            self.assertEqual(len(seen), len(set(seen)))

    def test_grid_matches_single_runs(self):
        self.check_grid([program(80, False), "-j", 2], 80, 9, 13)

    @unittest.skipUnless(harness.has_mpirun(), "no mpirun")
    def test_grid_over_mpi_matches_single_runs(self):
        self.check_grid(mpirun(2) + [program(100, True)], 100, 9, 12)

    def test_grid_needs_a_range(self):
        with Workdir("mpi_") as w:
            for bad in ("9", "9..", "1..5", "9..8", "x..9"):
                r = run([program(80, False), "--grid", bad], w.path)
                self.assertEqual(r.returncode, 255, bad)
            r = run([program(80, False), "--grid", "40..42"], w.path)
            self.assertEqual(r.returncode, 253)
            r = run([program(80, False), "--grid", "9..10", 13, 1], w.path)
            self.assertEqual(r.returncode, 255)


if __name__ == "__main__":
    harness.main(flags=[("--quick", "fewer starts")])
