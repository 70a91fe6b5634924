#!/usr/bin/env python3
"""The -j option of the three programs as a user meets it.

Usage: python3 threads_cli_test.py --bin-dir BUILD_DIR [--quick] [unittest options]
"""
import os
import pty
import random
import select
import shutil
import signal
import subprocess
import unittest

import harness
from harness import BUILDS, OPTIONS, Workdir, program, run

# Starts with lines in their files (13 1, 15 1) and without, quick in every build.
STARTS = [(13, 1), (15, 1), (16, 2), (20, 3), (25, 5), (7, 1), (3, 1), (41, 13)]
QUICK_STARTS = [(13, 1), (16, 2), (3, 1)]


class Threads(unittest.TestCase):
    def test_files_are_those_of_one_thread(self):
        with Workdir("threads_cli_") as w:
            for build in BUILDS:
                for m, k in QUICK_STARTS if OPTIONS.quick else STARTS:
                    one = run(build, [m, k], w.path)
                    self.assertEqual(one.returncode, 0, one.stderr)
                    want = w.result(build, m, k)
                    for threads in (1, 2, 7, 64, 0):
                        r = run(build, ["-j", threads, m, k], w.path)
                        self.assertEqual(r.returncode, 0, r.stderr)
                        # Not a terminal: no progress; more threads than
                        # processors get the one line that says they share them.
                        shared = threads > len(os.sched_getaffinity(0))
                        self.assertEqual(r.stderr.startswith("Warning: %d threads share" % threads), shared,
                                         r.stderr)
                        self.assertEqual(len(r.stderr.splitlines()), int(shared), r.stderr)
                        self.assertEqual(r.stdout.splitlines()[0], one.stdout.splitlines()[0])
                        self.assertRegex(r.stdout.splitlines()[1], r"^ Computation time = \S+ s\.$")
                        self.assertEqual(w.result(build, m, k), want,
                                         "build %d m=%d k=%d -j %d" % (build, m, k, threads))

    def test_result_and_statistics_files_of_the_sequential_run(self):
        # (build, options and start): walks that skip, with lines or without, and
        # walks that visit every descendant.
        cases = [(80, [15, 1]), (100, [19, 1]), (177, [15, 1]), (80, ["--exhaustive", 13, 1])]
        if not OPTIONS.quick:
            cases += [(80, [25, 2]), (100, [26, 1]), (177, [22, 1]), (100, ["--exhaustive", 18, 1])]
        with Workdir("threads_cli_") as w:
            for build, args in cases:
                m, k = args[-2:]

                def files(threads):
                    stats = w.at("stats.csv")
                    r = run(build, threads + ["--stats", stats] + args, w.path)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    return w.result(build, m, k), w.read("stats.csv")

                want = files([])
                for threads in (1, 2, 3, 8):
                    with self.subTest(build=build, args=args, threads=threads):
                        self.assertEqual(files(["-j", threads]), want)

    def test_j_n_runs_on_n_worker_threads(self):
        # Held part way, a run with -j 3 has three threads of the pool, named
        # so, on which its plans, a grid's estimates and plans made ahead run
        # too; beside them only the threads of the sequential run (the main
        # one, a sanitizer's) and at most the progress line's own.
        def names(cmd):
            with harness.Held(cmd, w.path, stdout=subprocess.PIPE) as held:
                task = "/proc/%d/task" % held.process.pid
                found = []
                for t in os.listdir(task):
                    with open(os.path.join(task, t, "comm")) as f:
                        found.append(f.read().strip())
            out, err = held.finish()
            self.assertEqual(held.process.returncode, 0, err)
            return found

        def others(found):
            return len([n for n in found if n not in ("treewalk-worker", "treewalk-meter")])

        with Workdir("threads_cli_") as w:
            alone = names([program(80), 30, 1])
            self.assertNotIn("treewalk-worker", alone)
            for args in (["-j", 3, 30, 1], ["-j", 3, "--journal", "j", 30, 1], ["-j", 3, "--grid", "20..23"]):
                with self.subTest(args=args):
                    held = names([program(80)] + args)
                    self.assertEqual(held.count("treewalk-worker"), 3, held)
                    self.assertLessEqual(held.count("treewalk-meter"), 1, held)
                    self.assertEqual(others(held), others(alone), held)

    def test_joined_option_value(self):
        with Workdir("threads_cli_") as w:
            r = run(80, ["-j3", 13, 1], w.path)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(len(w.result(80, 13, 1).splitlines()), 1)

    def test_bad_options(self):
        cases = [
            (["-j", "x", 13, 1], "-j needs a number"),
            (["-j", "-2", 13, 1], "-j needs a number"),
            (["-j"], "-j needs a number"),
            (["-q", 13, 1], "Unknown option -q"),
            (["--threads", "2", 13, 1], "Unknown option --threads"),
        ]
        with Workdir("threads_cli_") as w:
            for args, message in cases:
                for build in BUILDS:
                    r = run(build, args, w.path)
                    self.assertEqual(r.returncode, 255, args)
                    self.assertEqual(r.stdout, "")
                    self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)
                    self.assertIn(message, r.stderr)
            self.assertEqual(os.listdir(os.path.join(w.path, "output")), [])

    def test_other_arguments_after_options_keep_their_checks(self):
        with Workdir("threads_cli_") as w:
            for args, status in (((["-j", 2, 5]), 255), (["-j", 2, 5, 5], 254),
                                 (["-j", 2, 5, 1, 1], 255), (["-j", 2, 42, 1], 253)):
                r = run(80, args, w.path)
                self.assertEqual(r.returncode, status, (args, r.stderr))
            # A negative number is a number, not an option.
            self.assertEqual(run(80, [-3, 1], w.path).returncode, 254)

    def test_a_stopped_run_leaves_a_prefix(self):
        # Without a journal SIGTERM ends the run at once; each run sends it to
        # itself once a chosen number of its tasks are done.
        build, m, k, lines = (80, 19, 1, 1) if OPTIONS.quick else (100, 19, 1, 2)
        with Workdir("threads_cli_") as w:
            self.assertEqual(run(build, ["-j", 4, m, k], w.path).returncode, 0)
            full = w.result(build, m, k)
            self.assertEqual(len(full.splitlines()), lines)
            rng = random.Random(7)
            for _ in range(2 if OPTIONS.quick else 6):
                r = subprocess.run([program(build), "-j", "4", str(m), str(k)], cwd=w.path,
                                   env=harness.signalled_after(rng.randint(1, 400), signal.SIGTERM),
                                   stdout=subprocess.DEVNULL)
                self.assertEqual(r.returncode, -signal.SIGTERM)
                part = w.result(build, m, k)
                self.assertTrue(full.startswith(part), part)

    def test_statistics_file(self):
        with Workdir("threads_cli_") as w:
            files = []
            for i, args in enumerate(([], ["-j", 1], ["-j", 4], ["-j", 64])):
                path = os.path.join(w.path, "stats%d.csv" % i)
                r = run(100, args + ["--stats", path, 16, 2], w.path)
                self.assertEqual(r.returncode, 0, r.stderr)
                with open(path) as f:
                    files.append(f.read())
            self.assertEqual(len(set(files)), 1)
            rows = files[0].splitlines()
            self.assertEqual(rows[0], "genus,children,expanded,pruned,last_level_children,lines,"
                             "skipped_subtrees,walk,program,commit")
            self.assertEqual([r.split(",")[0] for r in rows[1:]],
                             [str(g) for g in range(16, 101)] + ["total"])
            self.assertEqual({tuple(r.split(",")[-3:-1]) for r in rows[1:]}, {("skipping", "treewalk_100")})
            columns = [list(map(int, r.split(",")[1:-3])) for r in rows[1:-1]]
            self.assertEqual([sum(c) for c in zip(*columns)], list(map(int, rows[-1].split(",")[1:-3])))
            self.assertEqual(rows[1].split(",")[:-1], "16,0,1,0,0,0,0,skipping,treewalk_100".split(","))
            # A statistics file that cannot be made stops the run before the
            # result file is touched.
            old = os.path.join(w.path, "output2", "wilf_16_2")
            with open(old, "w") as f:
                f.write("earlier\n")
            r = run(100, ["--stats", os.path.join(w.path, "missing", "s.csv"), 16, 2], w.path)
            self.assertEqual(r.returncode, 2)
            self.assertIn("Cannot open statistics file", r.stderr)
            self.assertEqual(w.result(100, 16, 2), b"earlier\n")

    def test_progress_only_on_a_terminal(self):
        # Held after its first task until the refreshed line has been drawn.
        master, slave = pty.openpty()
        with Workdir("threads_cli_") as w:
            # -j 2: -j 1 is the sequential walk, whose line is a journal run's.
            held = subprocess.Popen([program(80), "--exhaustive", "-j", "2", "19", "1"], cwd=w.path,
                                    env=dict(os.environ, TREEWALK_HOLD_AFTER_TASKS="1"), stdin=subprocess.PIPE,
                                    stdout=subprocess.DEVNULL, stderr=slave)
            os.close(slave)
            seen = read_until(master, b"subtrees of the start node done")
            held.stdin.close()
            seen += read_until_closed(master)
            held.wait()
            self.assertEqual(held.returncode, 0)
            self.assertIn(b"children", seen)
            self.assertTrue(seen.endswith(b"\r\x1b[K"), seen[-40:])

    def test_other_lines_erase_the_progress_line(self):
        # A grid writes a line per (m, k) on standard output while its
        # progress line is refreshed on standard error, both on one terminal;
        # held after its first task until that line is drawn.
        master, slave = pty.openpty()
        with Workdir("threads_cli_") as w:
            p = subprocess.Popen([program(80), "-j", "2", "--grid", "4..30"], cwd=w.path, stdout=slave,
                                 stderr=slave, stdin=subprocess.PIPE,
                                 env=dict(os.environ, TREEWALK_HOLD_AFTER_TASKS="1"))
            os.close(slave)
            seen = read_until(master, b"% done")
            p.stdin.close()
            seen += read_until_closed(master)
            p.wait()
            self.assertEqual(p.returncode, 0, seen[-400:])
        erase = b"\r\x1b[K"
        first = seen.find(erase)
        self.assertGreaterEqual(first, 0, "no progress line was drawn")
        self.assertIn(b"m = 4, k = 1: ", seen[first:], "no line came after the progress line")
        # Every progress line is erased before anything else is written.
        for part in seen.split(erase)[1:]:
            if b"% done" in part:
                self.assertNotIn(b"\n", part, part)

    @unittest.skipUnless(shutil.which("taskset"), "no taskset")
    def test_warning_when_threads_outnumber_the_affinity_mask(self):
        # (processors of the mask, -j, whether the run warns)
        cases = [("0", "4", True), ("0", "2", True), ("0,1", "3", True), ("0,1", "2", False),
                 ("0", "0", False), ("0", "1", False)]
        with Workdir("threads_cli_") as w:
            want = None
            for cpus, threads, warns in cases:
                with self.subTest(cpus=cpus, threads=threads):
                    r = subprocess.run(["taskset", "-c", cpus, program(80), "-j", threads, "13", "1"], cwd=w.path,
                                       capture_output=True, text=True, timeout=120)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertEqual(len(r.stdout.splitlines()), 2)
                    if warns:
                        self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)
                        mask = len(cpus.split(","))
                        self.assertTrue(r.stderr.startswith("Warning: %s threads share the %d processor"
                                                            % (threads, mask)), r.stderr)
                        for words in ("affinity mask", "MPI", "--bind-to none"):
                            self.assertIn(words, r.stderr)
                    else:
                        self.assertEqual(r.stderr, "")
                    # The warning changes nothing else.
                    want = want or w.result(80, 13, 1)
                    self.assertEqual(w.result(80, 13, 1), want)


def read_until(fd, text):
    """What a pseudo-terminal shows up to and with text."""
    seen = b""
    while text not in seen:
        ready, _, _ = select.select([fd], [], [], 60)
        if not ready:
            raise AssertionError("no %r in %r" % (text, seen[-400:]))
        seen += os.read(fd, 4096)
    return seen


def read_until_closed(fd):
    """Everything written to a pseudo-terminal until its last writer ends."""
    seen = b""
    while True:
        ready, _, _ = select.select([fd], [], [], 60)
        if not ready:
            break
        try:
            chunk = os.read(fd, 4096)
        except OSError:
            break
        if not chunk:
            break
        seen += chunk
    os.close(fd)
    return seen


if __name__ == "__main__":
    harness.main(flags=[("--quick", "fewer starts and stops")])
