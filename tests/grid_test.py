#!/usr/bin/env python3
"""Grids with a journal and a statistics file, and progress lines, as a user
meets them.

Usage: python3 grid_test.py --bin-dir BUILD_DIR [unittest options]
"""
import os
import random
import re
import shutil
import signal
import subprocess
import threading
import time
import unittest

import harness
from harness import Workdir, command, mpirun, wait_for_processes_in

HEADER = ("m,k,children,expanded,pruned,last_level_children,lines,counterexamples,seconds,skipped_subtrees,walk,"
          "program,commit")
# The exhaustive walk of this grid takes about six seconds on two threads.
GRID = ["--exhaustive", "-j", 2, "--grid", "4..22"]
CELLS = [(m, k) for m in range(4, 23) for k in range(1, m)]
PROGRESS = re.compile(r"^progress: \d+\.\d% done, \S+ children/s, .* elapsed, .*$")


def run(args, cwd, build=80, **kw):
    return harness.run(build, args, cwd, **kw)


def row_count(path):
    try:
        with open(path) as f:
            return sum(1 for line in f if line.endswith("\n") and not line.startswith("m,"))
    except FileNotFoundError:
        return 0


def rows_of(text):
    """The rows of a grid's statistics file by (m, k), the seconds and the
    program (with MPI or without) left out."""
    lines = text.splitlines()
    assert lines[0] == HEADER, lines[:1]
    rows = {}
    for line in lines[1:]:
        f = line.split(",")
        assert (int(f[0]), int(f[1])) not in rows, line
        rows[int(f[0]), int(f[1])] = f[:8] + f[9:-2] + f[-1:]
    return rows


class GridJournal(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = Workdir("grid_")
        w = cls.work.__enter__()
        r = run(GRID + ["--stats", "full.csv"], w.path)
        assert r.returncode == 0, r.stderr
        cls.want = {mk: w.read("output/wilf_%d_%d" % mk) for mk in CELLS}
        cls.want_rows = rows_of(w.read("full.csv", "r"))
        shutil.rmtree(w.at("output"))

    @classmethod
    def tearDownClass(cls):
        cls.work.__exit__(None, None, None)

    def check_rows(self, w, stats):
        """Every row present is its (m, k)'s, and its file is whole."""
        rows = rows_of(w.read(stats, "r"))
        for mk, row in rows.items():
            self.assertEqual(row, self.want_rows[mk], mk)
            self.assertEqual(w.read("output/wilf_%d_%d" % mk), self.want[mk], mk)
            self.assertEqual(int(row[6]), self.want[mk].count(b"\n"), mk)
        return rows

    def test_killed_grid_resumes_to_the_uninterrupted_files(self):
        self.assertEqual(sorted(self.want_rows), sorted(CELLS))
        # SIGKILL: a crash; SIGTERM: a batch system's time limit, at which
        # the grid stops and keeps what its tasks have done.
        modes = [("threads", [], False, signal.SIGKILL), ("threads stopped", [], False, signal.SIGTERM)]
        if harness.has_mpirun():
            modes.append(("mpi", mpirun(3), True, signal.SIGKILL))
        for name, prefix, mpi, sig in modes:
            with self.subTest(mode=name):
                self.kill_and_resume(prefix, mpi, sig)

    def test_measured_plan_listing_counts_every_child_once(self):
        # Its tasks walked on one list over every (m, k): each task's
        # children, with its start's upper part, add up to the start's walk.
        cells = [(m, k) for m in range(17, 20) for k in range(1, m)]
        with Workdir("grid_", dirs=()) as w:
            r = run(["--exhaustive", "-j", 3, "--plan-tasks", "t.txt", "--measure", "--grid", "17..19"], w.path)
            self.assertEqual(r.returncode, 0, r.stderr)
            got = {}
            for line in w.read("t.txt", "r").splitlines():
                f = line.replace(":", "").split()
                if line.startswith("# start "):
                    got[int(f[2]), int(f[3])] = int(f[8])
                elif not line.startswith("#"):
                    got[int(f[0]), int(f[1])] += int(f[4])
        self.assertEqual(got, {mk: int(self.want_rows[mk][2]) for mk in cells})

    def kill_and_resume(self, prefix, mpi, sig):
        rng = random.Random(5)
        with Workdir("grid_") as w:
            args = GRID + ["--journal", "g.journal", "--stats", "s.csv", "--progress", 30]
            if mpi:
                args = [a if a != 2 else 1 for a in args]  # -j 1 on each of the processes
            cmd = prefix + command(80, args, mpi)
            kept = 0
            # Checkpoints often: the tasks cut short and walked on must not
            # change a file.
            env = dict(os.environ, TREEWALK_CHECKPOINT_SECONDS="0.01")
            # Six runs each send themselves the signal once a chosen number of
            # their tasks are done and kept: part way on any machine.
            for kill in range(6):
                r = subprocess.run(cmd, cwd=w.path, env=harness.signalled_after(rng.randint(1, 150), sig, env),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
                if mpi:
                    self.assertNotEqual(r.returncode, 0, r.stderr)
                    wait_for_processes_in(w.path)
                else:
                    self.assertEqual(r.returncode, -sig, r.stderr)
                resumed = any(l.startswith("Resuming the grid from journal g.journal") for l in r.stderr.splitlines())
                self.assertEqual(resumed, kill > 0, r.stderr)
                if sig == signal.SIGTERM:
                    self.assertIn("Stopped by signal 15", r.stderr)
                    kept += b"\npartial " in w.read("g.journal")
                # What a kill leaves: whole files behind every row, and a
                # prefix of its file for every other (m, k).
                if os.path.exists(w.at("s.csv")) and w.read("s.csv"):
                    self.check_rows(w, "s.csv")
                for name in os.listdir(w.at("output")):
                    mk = tuple(map(int, name[len("wilf_"):].split("_")))
                    self.assertTrue(self.want[mk].startswith(w.read("output/" + name)), mk)
            r = subprocess.run(cmd, cwd=w.path, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                               text=True)
            self.assertEqual(r.returncode, 0, r.stderr)
            if sig == signal.SIGTERM:
                self.assertGreater(kept, 0, "no stop kept a task cut short")
            self.assertEqual(sorted(self.check_rows(w, "s.csv")), sorted(CELLS))
            for mk in CELLS:
                self.assertEqual(w.read("output/wilf_%d_%d" % mk), self.want[mk], mk)
            # A finished grid started again changes nothing.
            before = w.read("s.csv")
            r = subprocess.run(cmd, cwd=w.path, capture_output=True, text=True)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stdout, "")
            self.assertEqual(w.read("s.csv"), before)

    def test_plans_made_before_the_grid_are_taken_by_its_run(self):
        # The plans are made, stopped twice part way, into the journal alone;
        # the grid's run then takes every one of them (as the resume line
        # counts), keeps those of the (m, k) it has not opened when it is
        # killed, and writes the files of a run that planned as it went.
        modes = [("threads", [], ["-j", 2])]
        if harness.has_mpirun():
            modes.append(("mpi", mpirun(3), ["-j", 1]))
        resumed = re.compile(r"^Resuming the grid from journal g\.journal: (\d+) of %d \(m, k\) complete, "
                             r"(\d+) in progress, (\d+) planned$" % len(CELLS), re.M)

        def planned(stderr):
            return [tuple(map(int, c)) for c in resumed.findall(stderr)]

        for name, prefix, threads in modes:
            with self.subTest(mode=name), Workdir("grid_") as w:
                args = GRID[:1] + GRID[3:] + threads + ["--workers", 64, "--journal", "g.journal", "--stats",
                                                        "s.csv", "--progress", 30]
                plan_only = command(80, args + ["--plan-only"])
                counts = []
                for stop in ((2, signal.SIGTERM), (3, signal.SIGKILL), None):
                    env = harness.signalled_after(*stop) if stop else None
                    r = subprocess.run(plan_only, cwd=w.path, env=env, capture_output=True, text=True)
                    self.assertEqual(r.returncode, -stop[1] if stop else 0, r.stderr)
                    counts.append(planned(r.stderr))
                    self.assertEqual(os.listdir(w.at("output")), [])
                    self.assertFalse(os.path.exists(w.at("s.csv")))
                # Each run resumes from the plans the one before kept.
                self.assertEqual(counts, [[], [(0, 0, 2)], [(0, 0, 5)]])
                self.assertIn("Plans of %d (m, k) in journal g.journal" % len(CELLS), r.stdout)
                journal = w.read("g.journal")
                # Other workers are refused, as for a grid in progress, and touch nothing.
                r = run(GRID + ["--journal", "g.journal", "--stats", "s.csv"], w.path)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn("was planned for", r.stderr)
                self.assertEqual((w.read("g.journal"), os.listdir(w.at("output"))), (journal, []))
                cmd = prefix + command(80, args, bool(prefix))
                r = subprocess.run(cmd, cwd=w.path, env=harness.signalled_after(3, signal.SIGKILL),
                                   capture_output=True, text=True)
                if prefix:
                    self.assertNotEqual(r.returncode, 0, r.stderr)
                    wait_for_processes_in(w.path)
                else:
                    self.assertEqual(r.returncode, -signal.SIGKILL, r.stderr)
                self.assertEqual(planned(r.stderr), [(0, 0, len(CELLS))])
                r = subprocess.run(cmd, cwd=w.path, capture_output=True, text=True)
                self.assertEqual(r.returncode, 0, r.stderr)
                [(complete, in_progress, left)] = planned(r.stderr)
                self.assertGreater(left, 0)
                self.assertEqual(complete + in_progress + left, len(CELLS))
                self.assertEqual(sorted(self.check_rows(w, "s.csv")), sorted(CELLS))
                for mk in CELLS:
                    self.assertEqual(w.read("output/wilf_%d_%d" % mk), self.want[mk], mk)

    def test_grid_resumes_only_with_the_workers_it_was_planned_for(self):
        with Workdir("grid_") as w:
            args = GRID + ["--workers", 64, "--journal", "g.journal"]
            # Killed once its journal holds an (m, k) in progress: the first,
            # the largest, planned for 64 workers.
            r = subprocess.run(command(80, args), cwd=w.path, env=harness.signalled_after(1, signal.SIGKILL),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.assertEqual(r.returncode, -signal.SIGKILL)
            self.assertIn(b"\ncell ", w.read("g.journal"))
            before = {name: w.read("output/" + name) for name in os.listdir(w.at("output"))}
            journal = w.read("g.journal")
            r = run(GRID + ["--journal", "g.journal"], w.path)
            self.assertEqual(r.returncode, 2, r.stderr)
            self.assertIn("was planned for 33 to 64 workers", r.stderr)
            self.assertEqual({name: w.read("output/" + name) for name in os.listdir(w.at("output"))}, before)
            self.assertEqual(w.read("g.journal"), journal)
            r = run(args, w.path)
            self.assertEqual(r.returncode, 0, r.stderr)
            for mk in CELLS:
                self.assertEqual(w.read("output/wilf_%d_%d" % mk), self.want[mk], mk)


class GridRefusals(unittest.TestCase):
    def test_statistics_file_at_odds_with_the_journal_is_refused(self):
        with Workdir("grid_") as w:
            args = ["--grid", "9..13", "--journal", "j", "--stats", "s.csv"]
            self.assertEqual(run(args, w.path).returncode, 0)
            good = w.read("s.csv", "r")
            lines = good.splitlines(True)
            tamperings = [
                "".join(lines[:-1]),                          # a row of a complete (m, k) missing
                good + "14,1,1,1,1,1,1,0,1,0,skipping\n",     # a row of no complete (m, k)
                "".join(lines[:1] + lines[2:] + lines[1:2]),  # rows out of their order
                "",                                           # rows lost
            ]
            files = {n: w.read("output/" + n) for n in os.listdir(w.at("output"))}
            for text in tamperings:
                with open(w.at("s.csv"), "w") as f:
                    f.write(text)
                r = run(args, w.path)
                self.assertEqual(r.returncode, 2, text[-60:])
                self.assertIn("does not match", r.stderr)
                self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)
                self.assertEqual(w.read("s.csv", "r"), text)
                self.assertEqual({n: w.read("output/" + n) for n in os.listdir(w.at("output"))}, files)
            with open(w.at("s.csv"), "w") as f:
                f.write(good)
            # A complete (m, k)'s result file changed after the grid stopped.
            name = "output/wilf_13_1"
            whole = w.read(name)
            self.assertTrue(whole)
            for changed in (b"", whole + whole[-10:], whole.replace(b"w = ", b"w = 1"), None):
                if changed is None:
                    os.remove(w.at(name))
                else:
                    with open(w.at(name), "wb") as f:
                        f.write(changed)
                r = run(args, w.path)
                self.assertEqual(r.returncode, 2, changed)
                self.assertIn("Result file " + name, r.stderr)
                self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)
                self.assertEqual(w.read("s.csv", "r"), good)
                self.assertEqual(os.path.exists(w.at(name)), changed is not None)
            with open(w.at(name), "wb") as f:
                f.write(whole)
            self.assertEqual(run(args, w.path).returncode, 0)
            # A damaged journal.
            good_journal = w.read("j")
            for damaged in (good_journal[:len(good_journal) // 2], good_journal.replace(b"complete 9 1", b"complete 9 2"),
                            good_journal.split(b"\n")[0] + b"\njunk\n"):
                with open(w.at("j"), "wb") as f:
                    f.write(damaged)
                r = run(args, w.path)
                self.assertEqual(r.returncode, 2, damaged[-40:])
                self.assertIn("Journal j is damaged", r.stderr)
                self.assertEqual(w.read("s.csv", "r"), good)
            with open(w.at("j"), "wb") as f:
                f.write(good_journal)
            # A journal of another range of k is another grid's.
            r = run(args + ["--k", "1..2"], w.path)
            self.assertEqual(r.returncode, 2)
            self.assertIn("belongs to the grid --grid 9..13, not to this one (--grid 9..13 --k 1..2); resume it "
                          "with --grid 9..13", r.stderr)


class GridRange(unittest.TestCase):
    def test_k_range_holds_wherever_the_grid_goes(self):
        # Only the k of --k, in the walk, the lines said, the statistics
        # rows, the journal, the plan listing and the estimate.
        grid = ["--grid", "12..13", "--k", "2..3"]
        cells = [(12, 2), (12, 3), (13, 2), (13, 3)]
        with Workdir("grid_range_") as w:
            r = run(["-j", 2, "--journal", "j", "--stats", "s.csv"] + grid, w.path)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(sorted(os.listdir(w.at("output"))), ["wilf_%d_%d" % c for c in cells])
            said = [tuple(map(int, re.match(r"m = (\d+), k = (\d+): ", l).groups())) for l in r.stdout.splitlines()]
            self.assertEqual(sorted(said), cells)
            self.assertEqual(sorted(rows_of(w.read("s.csv", "r"))), cells)
            journal = [l.split() for l in w.read("j", "r").splitlines()]
            self.assertIn(["grid", "12", "13", "2", "3"], journal)
            self.assertEqual(sorted((int(l[1]), int(l[2])) for l in journal if l[0] == "complete"), cells)

            r = run(["-j", 2, "--plan-tasks", "p.txt"] + grid, w.path)
            self.assertEqual(r.returncode, 0, r.stderr)
            starts = [l.split()[2:4] for l in w.read("p.txt", "r").splitlines() if l.startswith("# start ")]
            self.assertEqual([(int(m), int(k.rstrip(":"))) for m, k in starts], cells)

            # These walks are counted in full: the row of an m is the sum of
            # its k's estimates, whatever the probes.
            def children(args):
                r = run(args + ["--estimate", 64, "--seed", 1], w.path)
                self.assertEqual(r.returncode, 0, r.stderr)
                rows = (re.match(r"^ *(\S+) +(\d\S*) ", l) for l in r.stdout.splitlines())
                return {row.group(1): float(row.group(2)) for row in rows if row}

            rows = children(grid)
            for m in (12, 13):
                self.assertAlmostEqual(rows[str(m)], sum(children([m, k])["total"] for k in (2, 3)), delta=1)


class SharedFolder(unittest.TestCase):
    """A grid and the runs beside it in one folder."""
    ARGS = ["--exhaustive", "-j", 2, "--grid", "4..21"]

    @classmethod
    def setUpClass(cls):
        with Workdir("grid_") as w:
            r = run(cls.ARGS, w.path)
            assert r.returncode == 0, r.stderr
            cls.want = {n: w.read("output/" + n) for n in os.listdir(w.at("output"))}

    def test_a_cell_another_run_holds_waits_and_the_grid_ends_as_alone(self):
        with Workdir("grid_") as w:
            # A run of one (m, k) of the grid, held once its files are locked.
            with harness.Held(command(80, ["--exhaustive", 21, 1]), w.path, stdout=subprocess.PIPE) as single:
                grid = subprocess.Popen(command(80, self.ARGS + ["--journal", "g.journal"]), cwd=w.path,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
                # Said once, as it puts the cell back and goes on.
                self.assertEqual(grid.stderr.readline(),
                                 "Result file output/wilf_21_1 is being written by another run; the grid goes on "
                                 "with other (m, k) and writes it once that run is done\n")
                self.assertIsNone(grid.poll(), "the grid ended while a cell waited")
            single.finish()
            self.assertEqual(single.process.returncode, 0)
            self.assertEqual(grid.communicate(timeout=120), (None, ""))
            self.assertEqual(grid.returncode, 0)
            self.assertEqual({n: w.read("output/" + n) for n in os.listdir(w.at("output"))}, self.want)

    def test_a_second_grid_on_the_same_files_is_refused_before_it_writes(self):
        with Workdir("grid_") as w:
            # Held past its gate, writing.
            with harness.Held(command(80, self.ARGS + ["--journal", "g.journal"]), w.path,
                              stdout=subprocess.PIPE) as first:
                with open(w.at("s.csv"), "w") as f:
                    f.write("old stats\n")
                before = {n: w.read(n) for n in ["s.csv"] + ["output/" + n for n in os.listdir(w.at("output"))]}
                listing = w.listing()
                # Overlapping in one (m, k) only, one the first has not reached.
                r = run(["--grid", "4..4", "--stats", "s.csv"], w.path)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertEqual(r.stdout, "")
                self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)
                self.assertIn("belongs to another grid", r.stderr)
                self.assertEqual(w.listing(), listing)
                self.assertEqual({n: w.read(n) for n in before}, before)
                # A grid of other (m, k) in the same folder is no concern of it.
                r = run(["--grid", "22..22"], w.path)
                self.assertEqual(r.returncode, 0, r.stderr)
            first.finish()
            self.assertEqual(first.process.returncode, 0)
            self.assertEqual({n: w.read("output/" + n) for n in os.listdir(w.at("output")) if "_22_" not in n},
                             self.want)


class Progress(unittest.TestCase):
    def test_progress_lines_at_the_interval_when_standard_error_is_not_a_terminal(self):
        # Each run is held after its first task (the sequential walk: its
        # first count of children) until two lines have come.
        modes = [
            ("plain", False, ["--exhaustive", 21, 1]),
            ("threads", False, ["--exhaustive", "-j", 2, 22, 1]),
            ("journal", False, ["--exhaustive", "-j", 2, "--journal", "j", 22, 1]),
            ("grid", False, ["--exhaustive", "-j", 2, "--grid", "18..20"]),
        ]
        if harness.has_mpirun():
            modes.append(("mpi", True, ["--exhaustive", 21, 1]))
        for name, mpi, args in modes:
            with self.subTest(mode=name), Workdir("grid_") as w:
                cmd = command(80, ["--progress", 0.2] + args, mpi)
                if mpi:
                    cmd = mpirun(2) + cmd
                start = time.monotonic()
                with harness.Held(cmd, w.path, stdout=subprocess.PIPE) as held:
                    lines = list(held.before)
                    while len(lines) < len(held.before) + 2:
                        lines.append(held.process.stderr.readline())
                out, err = held.finish()
                seconds = time.monotonic() - start
                self.assertEqual(held.process.returncode, 0, err)
                # Beside the warning of threads sharing too few processors.
                lines = [l.rstrip("\n") for l in lines + err.splitlines(True) if not l.startswith("Warning: ")]
                self.assertTrue(all(PROGRESS.match(l) for l in lines), lines)
                # No more than one line per interval (the start is not walked).
                self.assertLessEqual(len(lines), seconds / 0.2 + 1, lines)
                done = [float(l.split()[1].rstrip("%")) for l in lines]
                self.assertEqual(done, sorted(done), lines)
                # Standard output is as without --progress.
                if name != "grid":
                    self.assertEqual(len(out.splitlines()), 2, out)


if __name__ == "__main__":
    harness.main(flags=[("--quick", "the refusals only, on small grids")], when_quick=["GridRefusals"])
