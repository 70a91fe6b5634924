#!/usr/bin/env python3
"""Runs that resume from a journal, as a user meets them.

Usage: python3 journal_test.py --bin-dir BUILD_DIR [--quick] [unittest options]
"""
import os
import random
import signal
import subprocess
import unittest

import harness
from harness import OPTIONS, Workdir, command, result_name, run


class Journal(unittest.TestCase):
    def uninterrupted(self, w, build, m, k, extra=()):
        r = run(build, list(extra) + ["--stats", "full.csv", m, k], w.path)
        self.assertEqual(r.returncode, 0, r.stderr)
        return w.read(result_name(build, m, k)), w.read("full.csv")

    def test_killed_runs_resume_to_the_same_file(self):
        # Each run sends itself the signal once a chosen number of its tasks
        # are done and kept: stopped part way on any machine, at any load.
        build, m, k, lines = (177, 13, 1, 1) if OPTIONS.small else (100, 19, 1, 2)
        with Workdir("journal_") as w:
            want, want_stats = self.uninterrupted(w, build, m, k, ["--exhaustive"])
            self.assertEqual(len(want.splitlines()), lines)
            rng = random.Random(11)
            # SIGKILL: a crash; SIGTERM: a batch system's time limit, at which
            # the run stops and keeps what its tasks have done.
            runs = [(1, signal.SIGKILL), (3, signal.SIGTERM)]
            for threads, sig in (runs if OPTIONS.quick else runs + [(3, signal.SIGKILL), (1, signal.SIGTERM)]):
                result = w.at(result_name(build, m, k))
                os.remove(result)
                journal = w.at("run.journal")
                if os.path.exists(journal):
                    os.remove(journal)
                # --progress for the line a resumed run starts with.
                args = ["--exhaustive", "-j", threads, "--journal", journal, "--stats", "resumed.csv",
                        "--progress", 1e6, m, k]
                # Checkpoints often: the tasks cut short and walked on must
                # not change a file.
                env = dict(os.environ, TREEWALK_CHECKPOINT_SECONDS="0.01")
                kept = 0
                for kill in range(4):
                    r = subprocess.run(command(build, args), cwd=w.path,
                                       env=harness.signalled_after(rng.randint(1, 60), sig, env),
                                       capture_output=True)
                    self.assertEqual(r.returncode, -sig, r.stderr)
                    resumed = any(l.startswith(b"Resuming from journal") for l in r.stderr.splitlines())
                    self.assertEqual(resumed, kill > 0, r.stderr)
                    if sig == signal.SIGTERM:
                        self.assertIn(b"Stopped by signal 15", r.stderr)
                        kept += b"\npartial " in w.read(journal)
                    # What the killed run left is a prefix of the full file.
                    left = w.read(result) if os.path.exists(result) else b""
                    self.assertTrue(want.startswith(left))
                r = subprocess.run(command(build, args), cwd=w.path, env=env, capture_output=True)
                self.assertEqual(r.returncode, 0, r.stderr)
                if sig == signal.SIGTERM:
                    self.assertGreater(kept, 0, "no stop kept a task cut short")
                self.assertEqual(w.read(result), want)
                self.assertEqual(w.read("resumed.csv"), want_stats)
                # Started again once more, a finished run changes nothing.
                r = run(build, args, w.path)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(w.read(result), want)

    def test_a_run_stopped_while_planning_leaves_no_file(self):
        # Held before its plan is made (after 0 tasks), a run that takes
        # SIGTERM makes no plan and leaves nothing written.
        with Workdir("journal_") as w:
            held = harness.Held(command(177, ["-j", 2, "--journal", "j", 60, 1]), w.path, tasks=0,
                                stdout=subprocess.PIPE)
            with held:
                held.process.send_signal(signal.SIGTERM)
                # Its input still open, only the stop can end the hold: a
                # release before the handler ran would let the run go on.
                held.process.wait(timeout=50)
            out, err = held.finish(timeout=50)
            self.assertEqual(held.process.returncode, -signal.SIGTERM, err)
            self.assertIn("Stopped by signal 15", err)
            self.assertEqual(out, "")
            self.assertEqual(sorted(os.listdir(w.path)), ["output", "output2", "output3"])
            self.assertEqual(os.listdir(w.at("output3")), [])

    def test_journal_of_another_run_is_refused(self):
        with Workdir("journal_") as w:
            self.assertEqual(run(80, ["--journal", "j", 16, 2], w.path).returncode, 0)
            before = w.read("output/wilf_16_2")
            cases = [
                (80, [16, 3], "belongs to the run of m = 16, k = 2, not of m = 16, k = 3; resume it with '16 2'"),
                (80, [17, 2], "belongs to the run of m = 16, k = 2, not of m = 17, k = 2"),
                (100, [16, 2], "was written by the build of genus bound 80 (treewalk_80)"),
                (80, ["--exhaustive", 16, 2], "was kept by the skipping walk, the default; leave out --exhaustive"),
                (80, ["--stats", "s.csv", 16, 2], "was kept without --stats; leave out --stats"),
                # Another number of workers makes another plan.
                (80, ["--workers", "17", 16, 2], "was planned for 1 to 16 workers"),
            ]
            for build, mk, message in cases:
                r = run(build, ["--journal", "j"] + mk, w.path)
                self.assertEqual(r.returncode, 2, (build, mk))
                self.assertIn(message, r.stderr)
                self.assertEqual(len(r.stderr.strip().splitlines()), 1, r.stderr)
            # Nothing was touched.
            self.assertEqual(w.read("output/wilf_16_2"), before)

    def test_damaged_journal_is_refused(self):
        with Workdir("journal_") as w:
            self.assertEqual(run(80, ["--journal", "j", 16, 2], w.path).returncode, 0)
            good = w.read("j")
            damages = [good[:len(good) // 2], good.replace(b"prefix ", b"prefix 1"), b"\n", b"junk\n"]
            for damaged in damages:
                with open(w.at("j"), "wb") as f:
                    f.write(damaged)
                r = run(80, ["--journal", "j", 16, 2], w.path)
                self.assertEqual(r.returncode, 2, damaged[:40])
                self.assertIn("Journal j", r.stderr)

    def test_result_file_shorter_than_its_journal_is_refused(self):
        with Workdir("journal_") as w:
            self.assertEqual(run(80, ["--journal", "j", 13, 1], w.path).returncode, 0)
            with open(w.at("output/wilf_13_1"), "wb"):
                pass
            r = run(80, ["--journal", "j", 13, 1], w.path)
            self.assertEqual(r.returncode, 2)
            self.assertIn("shorter than its journal", r.stderr)

    def test_journal_that_cannot_be_written(self):
        with Workdir("journal_") as w:
            r = run(80, ["--journal", "missing/j", 16, 2], w.path)
            self.assertEqual(r.returncode, 2)
            self.assertIn("Cannot write journal missing/j", r.stderr)

    def test_same_file_with_and_without_a_journal(self):
        with Workdir("journal_") as w:
            for build, m, k in ((80, 13, 1), (177, 16, 3), (100, 20, 4), (80, 3, 1)):
                want, want_stats = self.uninterrupted(w, build, m, k)
                for threads in (1, 4):
                    r = run(build, ["-j", threads, "--journal", "j%d_%d_%d" % (build, m, threads),
                                    "--stats", "s.csv", m, k], w.path)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertEqual(w.read(result_name(build, m, k)), want)
                    self.assertEqual(w.read("s.csv"), want_stats)


if __name__ == "__main__":
    harness.main(flags=[("--quick", "fewer thread counts"), ("--small", "a smaller run to kill")])
