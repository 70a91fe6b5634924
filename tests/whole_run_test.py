"""Whole runs of the three builds, held against the plain model.

Usage: python3 whole_run_test.py --bin-dir BUILD_DIR [--quick] [unittest options]

--quick keeps a few small runs (for slow instrumented builds).
"""

import functools
import unittest

import harness
import plain_model as pm
from harness import OPTIONS, RESULT_DIRS, Workdir, run

COUNTEREXAMPLE = "Counterexample to Wilf's conjecture: "

# Runs compared with the naive walk, per build. m <= 9 in the 177 build
# reaches the top of the decomposition array; m at a build's largest accepted
# value with k just below m / 3 reaches conductors near the array limit.
NAIVE_SMALL = [(4, 1), (5, 1), (6, 1), (7, 1), (7, 2), (9, 1), (9, 2), (9, 3),
               (10, 2), (10, 3), (12, 2), (16, 3), (20, 4)]
NAIVE = {
    177: NAIVE_SMALL + [(13, 2), (41, 12), (53, 16), (88, 29), (88, 28)],
    80: NAIVE_SMALL + [(10, 1), (11, 1), (12, 1), (13, 2), (41, 13), (41, 12), (41, 11)],
    100: NAIVE_SMALL + [(13, 2), (41, 12), (53, 17), (53, 16)],
}
NAIVE_QUICK = {
    177: [(9, 1), (88, 29), (88, 28)],
    80: [(7, 1), (41, 12), (41, 11)],
    100: [(10, 2), (53, 16)],
}

# Big trees whose files hold lines: too big for the naive walk. With m = 19
# the 100 file has a line of genus above 80.
WITH_LINES = {177: [(13, 1), (15, 1)], 80: [(13, 1), (15, 1), (19, 1)],
              100: [(13, 1), (15, 1), (19, 1)]}
WITH_LINES_QUICK = {177: [(13, 1)], 80: [(13, 1)], 100: [(13, 1)]}

# (m, k) compared between a deeper build and a shallower one.
AGREE_80_100 = [(7, 1), (9, 1), (13, 1), (15, 1), (16, 2), (19, 1), (20, 3), (41, 12), (41, 11)]
AGREE_100_177 = [(7, 1), (9, 1), (13, 1), (15, 1), (16, 2), (17, 2), (18, 2), (20, 3),
                 (22, 3), (24, 3), (26, 4), (30, 5), (35, 8), (40, 10), (41, 12), (53, 16)]
AGREE_QUICK = [(9, 1), (13, 1), (41, 12)]


def naive_cases():
    return NAIVE_QUICK if OPTIONS.quick else NAIVE


def line_cases():
    return WITH_LINES_QUICK if OPTIONS.quick else WITH_LINES


def agree_cases():
    if OPTIONS.quick:
        return AGREE_QUICK, AGREE_QUICK
    return AGREE_80_100, AGREE_100_177


@functools.lru_cache(maxsize=None)
def result_file(build, m, k):
    """The result file of one run in a fresh working directory."""
    with Workdir("treewalk_run_", dirs=[RESULT_DIRS[build]]) as work:
        proc = run(build, [m, k], work.path, timeout=600)
        text = work.result(build, m, k).decode()
    where = "treewalk_%d %d %d" % (build, m, k)
    if proc.returncode != 0:
        raise AssertionError("%s: status %d, stderr %r" % (where, proc.returncode, proc.stderr))
    lines = text.splitlines(keepends=True)
    reported = "".join(COUNTEREXAMPLE + line for line in lines if line.startswith("w = -"))
    if proc.stderr != reported:
        raise AssertionError("%s: stderr %r" % (where, proc.stderr))
    if len(proc.stdout.splitlines()) != 2:
        raise AssertionError("%s: stdout %r" % (where, proc.stdout))
    return text


def all_runs():
    runs = set()
    for build, cases in list(naive_cases().items()) + list(line_cases().items()):
        runs.update((build, m, k) for m, k in cases)
    below_80, below_100 = agree_cases()
    runs.update((b, m, k) for m, k in below_80 for b in (80, 100))
    runs.update((b, m, k) for m, k in below_100 for b in (100, 177))
    return sorted(runs)


@functools.lru_cache(maxsize=None)
def genus_of_line(line):
    parsed = pm.parse_line(line)
    return pm.Semigroup.from_generators(parsed[3]).genus


class WholeRunTest(unittest.TestCase):
    def check_line(self, line, build, m, k):
        parsed = pm.parse_line(line)
        self.assertIsNotNone(parsed, "not a result line")
        gens = parsed[3]
        s = pm.Semigroup.from_generators(gens)
        self.assertIsNotNone(s, "generators with a common divisor")
        self.assertEqual(gens, s.generators, "the list is not the minimal generators")
        self.assertEqual(line, s.line() + "\n")
        self.assertLessEqual(s.genus, build)
        self.assertTrue(pm.descends_from_start(s, m, k), "not below O_m minus m + k")
        self.assertTrue(pm.selected(s), "fails the filter")
        # Every ancestor down from the start was expanded by the walk.
        ancestor = s.parent()
        while ancestor.genus >= m:
            self.assertFalse(pm.pruned(ancestor), "below a pruned node: " + ancestor.line())
            ancestor = ancestor.parent()

    def test_every_line_recomputed_by_the_model(self):
        for build, m, k in all_runs():
            for i, line in enumerate(result_file(build, m, k).splitlines(keepends=True)):
                with self.subTest(build=build, m=m, k=k, line=i, text=line):
                    self.check_line(line, build, m, k)

    def test_big_trees_hold_lines(self):
        # Keeps the line check from passing on empty files alone.
        for build, cases in line_cases().items():
            for m, k in cases:
                with self.subTest(build=build, m=m, k=k):
                    self.assertNotEqual(result_file(build, m, k), "")

    def test_file_of_the_naive_walk(self):
        for build, cases in naive_cases().items():
            for m, k in cases:
                with self.subTest(build=build, m=m, k=k):
                    expected = "".join(line + "\n" for line in pm.naive_walk(m, k, build))
                    self.assertEqual(result_file(build, m, k), expected)

    def test_shallower_build_holds_the_lines_within_its_bound(self):
        below_80, below_100 = agree_cases()
        for shallow, deep, cases in [(80, 100, below_80), (100, 177, below_100)]:
            for m, k in cases:
                with self.subTest(shallow=shallow, deep=deep, m=m, k=k):
                    deep_lines = result_file(deep, m, k).splitlines(keepends=True)
                    within = [l for l in deep_lines if genus_of_line(l) <= shallow]
                    self.assertEqual(result_file(shallow, m, k).splitlines(keepends=True), within)


class PlainModelTest(unittest.TestCase):
    """The model itself, on semigroups whose invariants are known by hand."""

    def test_known_semigroups(self):
        # generators: (gaps, conductor, genus, e, left, left_primitive, wilf, rho)
        cases = {
            (3, 5, 7): ({1, 2, 4}, 5, 3, 3, 2, 1, 1, 1),
            (4, 6, 7, 9): ({1, 2, 3, 5}, 6, 4, 4, 2, 1, 2, 2),
            (10, 11, 12, 13, 14, 15, 16, 17, 18, 19): (set(range(1, 10)), 10, 9, 10, 1, 0, 0, 0),
            (2, 3): ({1}, 2, 1, 2, 1, 0, 0, 0),
            (13, 16, 17, 27): (None, 42, 29, 4, 13, 4, 10, 10),
        }
        for gens, (gaps, c, g, e, left, lp, wilf, rho) in cases.items():
            with self.subTest(gens=gens):
                s = pm.Semigroup.from_generators(gens)
                if gaps is not None:
                    self.assertEqual(set(pm.bits(s.gaps)), gaps)
                self.assertEqual(s.genus, g)
                self.assertEqual(s.generators, list(gens))
                self.assertEqual((s.conductor, s.e, s.left, s.left_primitive, s.wilf, s.rho),
                                 (c, e, left, lp, wilf, rho))
        self.assertIsNone(pm.Semigroup.from_generators([4, 6]))

    def test_line_format(self):
        s = pm.Semigroup.ordinary(4).remove(5)
        self.assertEqual(s.line(), "w = 2, c = 6, r = 2 : [4,6,7,9]")
        self.assertEqual(pm.parse_line(s.line() + "\n"), (2, 6, 2, [4, 6, 7, 9]))
        for bad in ["w = 2, c = 6, r = 2 : [4,6,7,9]", "w = 2, c = 6, r = 2 : [4, 6]\n",
                    "w = 2, c = 6, r = 2 : []\n", " w = 2, c = 6, r = 2 : [4]\n"]:
            self.assertIsNone(pm.parse_line(bad), bad)

    def test_descendants(self):
        start = pm.start(7, 2)  # gaps 1..6 and 9
        self.assertFalse(pm.descends_from_start(start, 7, 2))
        self.assertTrue(pm.descends_from_start(start.remove(10), 7, 2))
        self.assertTrue(pm.descends_from_start(start.remove(11).remove(12), 7, 2))
        # 8 removed: below 9, so not reached by removing generators from the start
        self.assertFalse(pm.descends_from_start(pm.Semigroup((start.gaps | 1 << 8) & ~(1 << 9)),
                                                7, 2))
        self.assertFalse(pm.descends_from_start(pm.start(7, 1).remove(11), 7, 2))

    def test_walk_of_o4_minus_5(self):
        # The children of {0,4,6,7,8,...} remove 6, 7 and 9, treated in that order.
        s = pm.start(4, 1)
        self.assertEqual(s.children_generators(), [6, 7, 9])
        self.assertEqual([s.remove(g).left_primitive for g in (6, 7, 9)], [1, 2, 3])

    def test_counts_by_genus(self):
        # Published counts of numerical semigroups by genus; checks children().
        counts = [1, 1, 2, 4, 7, 12, 23, 39, 67, 118, 204, 343, 592, 1001, 1693]
        level = [pm.Semigroup(0)]
        for g, expected in enumerate(counts):
            self.assertEqual(len(level), expected, "genus %d" % g)
            level = [s.remove(x) for s in level for x in s.children_generators()]


if __name__ == "__main__":
    harness.main(flags=[("--quick", "only a few small runs")])
