#!/usr/bin/env python3
"""The grids kept in results/: every line rechecked by the plain model, and
each grid's statistics file complete and in agreement with its lines.

Usage: python3 results_test.py --results DIR [unittest options]
"""
import csv
import os
import unittest

import harness
import plain_model
from harness import BUILDS, EXTRA_BUILDS, OPTIONS

KEPT = {**BUILDS, **EXTRA_BUILDS}


def grids():
    """(bound, directory) of every grid kept."""
    for bound in sorted(KEPT):
        d = os.path.join(OPTIONS.results, "treewalk_%d" % bound)
        if os.path.exists(os.path.join(d, "grid.csv")):
            yield bound, d


def read_lines(path):
    """[(m, k, line)] of a lines file, in its order."""
    out = []
    with open(path) as f:
        for text in f:
            where, line = text.split(": ", 1)
            m, k = map(int, where.split())
            out.append((m, k, line))
    return out


class Results(unittest.TestCase):
    def test_every_line_is_a_selected_descendant(self):
        for bound, d in grids():
            for m, k, line in read_lines(os.path.join(d, "lines.txt")):
                with self.subTest(bound=bound, m=m, k=k, line=line):
                    parsed = plain_model.parse_line(line)
                    self.assertIsNotNone(parsed)
                    s = plain_model.Semigroup.from_generators(parsed[3])
                    self.assertEqual(s.line() + "\n", line)
                    self.assertTrue(plain_model.selected(s))
                    self.assertTrue(plain_model.descends_from_start(s, m, k))
                    self.assertLessEqual(s.genus, bound)
                    # The walk reached it: no ancestor below the start is pruned.
                    a = s.parent()
                    while a.genus >= m:
                        self.assertFalse(plain_model.pruned(a), a.line())
                        a = a.parent()

    def test_statistics_cover_the_grid_and_agree_with_the_lines(self):
        for bound, d in grids():
            with self.subTest(bound=bound):
                with open(os.path.join(d, "grid.csv"), newline="") as f:
                    rows = list(csv.DictReader(f))
                starts = [(int(r["m"]), int(r["k"])) for r in rows]
                self.assertEqual(len(set(starts)), len(starts))
                # A whole grid (its run.txt says how it ran) has every k of
                # every m up to the build's largest; one still running has
                # the (m, k) it finished, the largest first.
                whole = os.path.exists(os.path.join(d, "run.txt"))
                if whole:
                    self.assertEqual(sorted(starts), [(m, k) for m in range(4, KEPT[bound].largest_m + 1)
                                                      for k in range(1, m)])
                lines = read_lines(os.path.join(d, "lines.txt"))
                self.assertEqual([(m, k) for m, k, _ in lines], sorted((m, k) for m, k, _ in lines))
                for r in rows:
                    m, k = int(r["m"]), int(r["k"])
                    mine = [l for mm, kk, l in lines if (mm, kk) == (m, k)]
                    self.assertEqual(int(r["lines"]), len(mine), (m, k))
                    self.assertEqual(int(r["counterexamples"]), sum(l.startswith("w = -") for l in mine))
                self.assertTrue({(m, k) for m, k, _ in lines} <= set(starts), "lines of an (m, k) not complete")


if __name__ == "__main__":
    harness.main(paths=["--results"], bin_dir=False)
