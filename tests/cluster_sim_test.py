#!/usr/bin/env python3
"""The cluster simulator on small task files: alone, a process is fully
used; walked whole, a task far larger than the rest bounds the efficiency at
total / (P * largest), wherever it lies in the file, and parts of it lift
that bound; the (m, k) go out largest first by their estimates, each once
its plan is made, the small ones as one task; a file without measured
seconds is refused."""
import os
import re
import subprocess
import sys
import unittest

import harness
from harness import OPTIONS, Workdir

LINE = re.compile(r"^ranks (\d+): efficiency ([0-9.]+)$")


def run_sim(tasks, ranks, extra=(), measured=True, planning=None):
    """The simulator's run on (m, k, seconds[, estimate]) tasks, each (m, k)
    planned in the processor seconds `planning` gives it (none if absent)."""
    sim = os.path.join(OPTIONS.source_dir, "bench", "cluster_sim.py")
    with Workdir("cluster_sim_", dirs=()) as w:
        with open(w.at("tasks.txt"), "w") as f:
            f.write("# tasks of the plans for 4 workers (1024 tasks asked per start), skipping walk\n")
            f.write("# m k task estimate%s\n" % (" children seconds" if measured else ""))
            for mk, seconds in (planning or {}).items():
                f.write("# start %d %d: 1 tasks, upper part %d children, planned in 0.1 s (%g s of processor time)\n"
                        % (mk + (1, seconds)))
            for i, (m, k, seconds, *estimate) in enumerate(tasks):
                f.write("%d %d %d %g" % (m, k, i, estimate[0] if estimate else seconds * 1e6))
                f.write(" %d %g\n" % (seconds * 1e6, seconds) if measured else "\n")
        return subprocess.run([sys.executable, sim, "--tasks", w.at("tasks.txt"), "--ranks", ",".join(map(str, ranks))]
                              + list(extra), capture_output=True, text=True)


def efficiencies(tasks, ranks, extra=(), planning=None):
    """{P: E} from the simulator on these tasks."""
    out = run_sim(tasks, ranks, extra, planning=planning)
    assert out.returncode == 0, out.stderr
    found = {}
    for line in out.stdout.splitlines():
        match = LINE.match(line)
        if match:
            found[int(match.group(1))] = float(match.group(2))
        else:
            assert line.startswith("#"), line
    return found


class Simulator(unittest.TestCase):
    def test_one_process_is_fully_used(self):
        # Tasks of many sizes over two starts, at the measured cost per task
        # and at a cost far above the tasks': one process hands out nothing.
        tasks = [(20, 1, 0.5), (20, 1, 0.001), (20, 2, 3.0), (21, 1, 1e-5)] * 25
        for extra in ([], ["--task-cost", "1"], ["--whole-tasks"]):
            self.assertEqual(efficiencies(tasks, [1], extra), {1: 1.0}, extra)

    def test_a_large_task_bounds_whole_tasks_and_parts_lift_it(self):
        small = [(30, 2, 0.01)] * 990
        cases = [
            # (tasks, P): walked whole, E = total / (P * largest) whenever
            # the largest task is more than a process's share.
            (small + [(30, 1, 100.0)], 10),
            ([(30, 1, 100.0)] + small, 10),
            (small[:500] + [(31, 5, 50.0)] + small[500:], 100),
        ]
        for tasks, p in cases:
            total = sum(t[2] for t in tasks)
            largest = max(t[2] for t in tasks)
            self.assertGreater(largest, total / p)
            got = efficiencies(tasks, [p], ["--whole-tasks"])[p]
            self.assertAlmostEqual(got, total / (p * largest), places=3, msg=(p, largest))
            # Split across the processes that would wait, it ends with them.
            self.assertGreater(efficiencies(tasks, [p])[p], 0.95, msg=(p, largest))

    def test_the_largest_start_goes_first(self):
        # Ten tasks of one second, then one of ten whose start the estimates
        # put largest: handed out first, it ends with the others on two
        # processes; put last, as the file has it, it would run alone.
        tasks = [(30, 1, 1.0, 1e6)] * 10 + [(31, 1, 10.0, 1e8)]
        self.assertGreater(efficiencies(tasks, [2], ["--whole-tasks", "--ahead", "1"])[2], 0.99)

    def test_plans_and_small_starts_as_the_grid_has_them(self):
        # One start of 100 tasks of 0.01 s, on one process or on 100.
        tasks = [(30, 1, 0.01, 1e6)] * 100
        cases = [
            # (tasks, processor seconds of its plan, P, options, E)
            (tasks, 1.0, 1, [], 0.5),                      # its tasks wait for its plan
            (tasks, 1.0, 1, ["--planners", "0"], 1.0),     # the plan made before the clock
            (tasks, 0.0, 100, ["--whole-tasks", "--ahead", "1"], 1.0),
            # Estimated at 2^21 children or fewer: one task, walked whole.
            ([t[:3] + (2e4,) for t in tasks], 1.0, 100, ["--whole-tasks", "--ahead", "1"], 0.01),
        ]
        for tasks, planned, p, extra, want in cases:
            got = efficiencies(tasks, [p], extra, planning={(30, 1): planned})[p]
            self.assertAlmostEqual(got, want, places=2, msg=(planned, p, extra))

    def test_equal_shares_use_every_process(self):
        # Without a large task, and at the measured cost per task, the
        # processes stay busy to the end.
        tasks = [(30, 1, 1.0)] * 400
        self.assertGreater(efficiencies(tasks, [4])[4], 0.999)
        # A rank 0 that cannot hand tasks out as fast as they end bounds it.
        got = efficiencies(tasks, [100], ["--task-cost", "0.05"])[100]
        self.assertLess(got, 0.3)

    def test_estimates_alone_are_refused(self):
        out = run_sim([(30, 1, 1.0)] * 4, [2], measured=False)
        self.assertNotEqual(out.returncode, 0)
        self.assertIn("no measured seconds", out.stderr)

    def test_a_stopped_listing_is_not_kept(self):
        # A listing run stopped part way has written some of its file: the
        # next run with --keep must walk again, not replay that part.
        sim = os.path.join(OPTIONS.source_dir, "bench", "cluster_sim.py")
        with Workdir("cluster_sim_", dirs=()) as w:
            fake = w.at("treewalk_80")
            with open(fake, "w") as f:
                f.write('#!/bin/sh\nwhile [ "$1" != --plan-tasks ]; do shift; done\n'
                        'printf "# tasks of the plans\\n4 1 0 735 735 3e-5\\n" > "$2"\nkill -9 $$\n')
            os.chmod(fake, 0o755)
            keep = w.at("keep")
            out = subprocess.run([sys.executable, sim, "--bin-dir", w.path, "--build", "80", "--grid", "4..9",
                                  "--ranks", "2", "--keep", keep], capture_output=True, text=True)
            self.assertNotEqual(out.returncode, 0)
            self.assertEqual([n for n in os.listdir(keep) if n.endswith(".txt")], [])


if __name__ == "__main__":
    harness.main(paths=["--source-dir"], bin_dir=False)
