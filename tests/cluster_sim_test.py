#!/usr/bin/env python3
"""The cluster simulator on small task files: alone, a process is fully
used; with a task far larger than the rest, that task bounds the efficiency
at total / (P * largest), wherever it lies in the file."""
import os
import re
import subprocess
import sys
import unittest

import harness
from harness import OPTIONS, Workdir

LINE = re.compile(r"^ranks (\d+): efficiency ([0-9.]+)$")


def efficiencies(tasks, ranks, extra=()):
    """{P: E} from the simulator on these (m, k, seconds) tasks."""
    sim = os.path.join(OPTIONS.source_dir, "bench", "cluster_sim.py")
    with Workdir("cluster_sim_", dirs=()) as w:
        with open(w.at("tasks.txt"), "w") as f:
            f.write("# m k task estimate children seconds\n")
            for i, (m, k, seconds) in enumerate(tasks):
                f.write("%d %d %d %g %d %g\n" % (m, k, i, seconds * 1e6, seconds * 1e6, seconds))
        out = subprocess.run([sys.executable, sim, "--tasks", w.at("tasks.txt"), "--ranks", ",".join(map(str, ranks))]
                             + list(extra), capture_output=True, text=True, check=True).stdout
    found = {}
    for line in out.splitlines():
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
        for extra in ([], ["--task-cost", "1"]):
            self.assertEqual(efficiencies(tasks, [1], extra), {1: 1.0}, extra)

    def test_a_large_task_bounds_the_efficiency(self):
        small = [(30, 2, 0.01)] * 990
        cases = [
            # (tasks, P): E = total / (P * largest) whenever the largest task
            # is more than a process's share.
            (small + [(30, 1, 100.0)], 10),
            ([(30, 1, 100.0)] + small, 10),
            (small[:500] + [(31, 5, 50.0)] + small[500:], 100),
        ]
        for tasks, p in cases:
            total = sum(t[2] for t in tasks)
            largest = max(t[2] for t in tasks)
            self.assertGreater(largest, total / p)
            got = efficiencies(tasks, [p])[p]
            self.assertAlmostEqual(got, total / (p * largest), places=3, msg=(p, largest))

    def test_equal_shares_use_every_process(self):
        # Without a large task, and at the measured cost per task, the
        # processes stay busy to the end.
        tasks = [(30, 1, 1.0)] * 400
        self.assertGreater(efficiencies(tasks, [4])[4], 0.999)
        # A rank 0 that cannot hand tasks out as fast as they end bounds it.
        got = efficiencies(tasks, [100], ["--task-cost", "0.05"])[100]
        self.assertLess(got, 0.3)


if __name__ == "__main__":
    harness.main(paths=["--source-dir"], bin_dir=False)
