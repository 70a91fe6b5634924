#!/usr/bin/env python3
"""--estimate of the three programs as a user runs it.

Usage: python3 estimate_test.py --bin-dir BUILD_DIR [unittest options]
"""
import math
import os
import re
import unittest

import harness
from harness import BUILDS, RESULT_DIRS, Workdir

# The lines that depend on the machine's speed and the moment.
TIMED = ("speed:", "predicted:")
ROW = re.compile(r"^ *(\d+|total) +(\S+) +(\S+) +(\S+) +(\S+)$")


def run(build, args, cwd, timeout=120):
    return harness.run(build, args, cwd, timeout=timeout)


def table(stdout, probes=False):
    """{genus or 'total': (estimate, standard error)} from --estimate's output,
    and the probes that reached the genus (None where it is counted) if asked."""
    rows = {}
    for line in stdout.splitlines():
        match = ROW.match(line)
        if match and match.group(1) != "genus":
            key = match.group(1) if match.group(1) == "total" else int(match.group(1))
            rows[key] = (float(match.group(2)), float(match.group(3)))
            if probes:
                rows[key] += (None if match.group(5) == "-" else int(match.group(5)),)
    return rows


def untimed(stdout):
    return [line for line in stdout.splitlines() if not line.startswith(TIMED)]


def stats_rows(build, m, k, walk=()):
    """{genus or 'total': children} of a real run's --stats file."""
    with Workdir("estimate_", dirs=[RESULT_DIRS[build]]) as w:
        r = run(build, list(walk) + ["--stats", "s.csv", m, k], w.path)
        assert r.returncode == 0, r.stderr
        lines = w.read("s.csv", "r").splitlines()[1:]
    return {(g if g == "total" else int(g)): int(n) for g, n, *_ in (line.split(",") for line in lines)}


class Estimate(unittest.TestCase):
    def test_table_near_the_walk_and_no_result_file(self):
        # Starts too large to be counted in full. The estimate follows the
        # walk that runs, skipping or not: the 80 and 100 builds' skipping
        # walks are all counted in full, so there the exhaustive walk's
        # estimate, the same code with no subtree left out.
        for build in BUILDS:
          if build in (80, 100):
              walks = [(("--exhaustive",), "exhaustive", 13, 1)]
          else:
              walks = [((), "skipping", {177: 30}.get(build, 32), 1)]
          for walk, name, m, k in walks:
            with self.subTest(build=build, walk=name), Workdir("estimate_", dirs=()) as w:
                # No result directory: --estimate needs none and makes none.
                r = run(build, list(walk) + ["--estimate", 3000, "--seed", 5, m, k], w.path)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stderr, "")
                self.assertEqual(w.listing(), [])
                lines = r.stdout.splitlines()
                self.assertEqual(lines[0], "Estimate of the %s walk below O_{%d}\\{%d} down to genus %d: "
                                 "3000 probes, seed 5." % (name, m, m + k, build))
                self.assertRegex(lines[1], r"^Counted up to genus \d+; below, probes from the \d+ nodes"
                                 r" of genus \d+\.$")
                self.assertRegex(lines[-2], r"^speed: \S+ children/s on one thread; \d+ threads at once"
                                 r" do \S+ times as much$")
                self.assertRegex(lines[-1], r"^predicted: \S+ (s|min|h|days|years) on one thread, \S+ "
                                 r"(s|min|h|days|years) with -j 0 \(\d+ threads\)$")

                est, truth = table(r.stdout), stats_rows(build, m, k, walk)
                value, error = est["total"]
                self.assertGreater(error, 0)
                self.assertLessEqual(abs(value - truth["total"]), 4 * error)
                self.assertEqual(est[m + 1], (truth[m + 1], 0))

                again = run(build, list(walk) + ["--estimate", 3000, "--seed", 5, m, k], w.path)
                self.assertEqual(untimed(again.stdout), untimed(r.stdout))
                other = run(build, list(walk) + ["--estimate", 3000, "--seed", 6, m, k], w.path)
                self.assertNotEqual(table(other.stdout)["total"], est["total"])

    def test_deepest_genera_within_their_errors(self):
        # The deepest genera of a walk are reached through few lines of
        # descent: 100 19 1 once put genus 95 at 17.7 +- 1.8, against 62 in
        # the walk (with today's bounds that tree, and every tree of the 100
        # build, is counted in full; 177 30 1 has 29 children at genus 177).
        with Workdir("estimate_", dirs=()) as w:
            r = run(177, ["--estimate", 10000, "--seed", 1, 30, 1], w.path)
            self.assertEqual(r.returncode, 0, r.stderr)
        est, truth = table(r.stdout, probes=True), stats_rows(177, 30, 1)
        estimated = sorted(g for g in est if g != "total" and est[g][2] is not None)
        self.assertEqual(estimated[-1], 177)
        for g in estimated[-10:]:
            value, error, _ = est[g]
            self.assertLessEqual(abs(value - truth[g]), error, "genus %d: %g +- %g, %d in the walk"
                                 % (g, value, error, truth[g]))
        # Each genus says how many probes reached it: a probe that reaches a
        # genus reached every one above it.
        reached = [est[g][2] for g in estimated]
        self.assertEqual(reached, sorted(reached, reverse=True))
        self.assertLessEqual(reached[0], 10000)
        self.assertGreater(reached[-1], 0)
        self.assertEqual(est["total"][2], 10000)
        self.assertTrue(all(est[g][2] is None for g in est if g != "total" and g not in estimated))

    def test_probes_without_a_count_stay_within_their_bounds(self):
        # Without a count the probes stop by the time spent: at least 512 of
        # them, at most 10000, whatever the machine's speed.
        with Workdir("estimate_", dirs=()) as w:
            r = run(177, ["--estimate", "--seed", 1, 30, 1], w.path)
            self.assertEqual(r.returncode, 0, r.stderr)
        probes = int(re.search(r": (\d+) probes, seed 1\.$", r.stdout.splitlines()[0]).group(1))
        self.assertTrue(512 <= probes <= 10000, r.stdout)
        self.assertEqual(table(r.stdout, probes=True)["total"][2], probes)

    def test_huge_trees_finish(self):
        # The 177 build's probes of 60 1 cost about 0.05 s each (the chain
        # bound at every pushed child near the top), so fewer of them; the
        # 80 build's skipping walks are small, its exhaustive walk of 41 1 is
        # not.
        for build, walk, probes, m, k in ((177, [], 30, 60, 1), (80, ["--exhaustive"], 10000, 41, 1)):
            with self.subTest(build=build, m=m, k=k), Workdir("estimate_", dirs=()) as w:
                r = run(build, walk + ["--estimate", probes, m, k], w.path, timeout=60)
                self.assertEqual(r.returncode, 0, r.stderr)
                value, error = table(r.stdout)["total"]
                self.assertTrue(math.isfinite(value) and value > 0 and 0 < error < value, r.stdout)
                self.assertEqual(w.listing(), [])

    def test_grid_rows_per_m_near_the_grid_that_runs(self):
        # 4..21 in the 80 build: counted in full up to m = 14, probed above.
        GRID_ROW = re.compile(r"^ *(\d+|total) +(\S+) +(\S+) +(\S+) +\S+ (s|min|h|days|years) +\S+ "
                              r"(s|min|h|days|years)$")
        with Workdir("estimate_", dirs=["output"]) as w:
            r = run(80, ["--estimate", 4000, "--seed", 3, "--grid", "4..21"], w.path)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(os.listdir(w.at("output")), [])
            lines = r.stdout.splitlines()
            self.assertEqual(lines[0], "Estimate of the skipping walks of the grid m = 4..21, k = 1..m-1 down to "
                             "genus 80: 4000 probes per m, seed 3.")
            rows = {}
            for line in lines[2:-1]:
                match = GRID_ROW.match(line)
                self.assertTrue(match, line)
                rows[match.group(1)] = (float(match.group(2)), float(match.group(3)))
            self.assertEqual(sorted(k for k in rows if k != "total"), sorted(str(m) for m in range(4, 22)))
            self.assertRegex(lines[-1], r"^speed: measured for each m on its largest walk; \d+ threads at once do"
                             r" \S+ times as much as one$")
            # Against the grid's own statistics, m by m and in all.
            r = run(80, ["-j", 4, "--grid", "4..21", "--stats", "g.csv"], w.path)
            self.assertEqual(r.returncode, 0, r.stderr)
            truth = {}
            for line in w.read("g.csv", "r").splitlines()[1:]:
                m, _, children = line.split(",")[:3]
                truth[m] = truth.get(m, 0) + int(children)
            truth["total"] = sum(truth.values())
            for m, (value, error) in rows.items():
                self.assertLessEqual(abs(value - truth[m]), 4 * error + 1e-9 * value, m)

    def test_bad_values(self):
        for args in (["--estimate", "0", 13, 1], ["--seed", "x", 13, 1]):
            with self.subTest(args=args), Workdir("estimate_", dirs=()) as w:
                r = run(80, args, w.path)
                self.assertEqual(r.returncode, 255)
                self.assertEqual(r.stdout, "")
                self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)


if __name__ == "__main__":
    harness.main()
