#!/usr/bin/env python3
"""tools/to-gap on a result file and on the lines kept in results/, read back
by the tests' plain model and, where it is installed, by GAP's NumericalSgps.

Usage: python3 gap_export_test.py --bin-dir BUILD_DIR --tool TO_GAP --results DIR [unittest options]
"""
import os
import re
import shutil
import subprocess
import unittest

import harness
import plain_model as pm
from harness import OPTIONS, Workdir

RECORD = re.compile(r"rec\(m := (\d+), k := (\d+), W := (-?\d+), conductor := (\d+), rho := (\d+),\s+"
                    r"generators := \[ ([\d, ]+) \], semigroup := NumericalSemigroup\(([\d, ]+)\)\)")

# Reads the exported file and checks each record against what NumericalSgps
# computes from the semigroup alone.
GAP_CHECK = """Read("%s");
bad := 0;
for r in treewalk_lines do
  s := r.semigroup;
  c := ConductorOfNumericalSemigroup(s);
  gens := MinimalGeneratingSystemOfNumericalSemigroup(s);
  left := Number(SmallElementsOfNumericalSemigroup(s), x -> x < c);
  if gens <> r.generators or c <> r.conductor or Length(gens) * left - c <> r.W
      or MultiplicityOfNumericalSemigroup(s) <> r.m then
    Print("differs: ", r, "\\n");
    bad := bad + 1;
  fi;
od;
Print("checked ", Length(treewalk_lines), ", ", bad, " differ\\n");
QUIT;
"""


def to_gap(args, cwd):
    return subprocess.run([OPTIONS.tool] + args, cwd=cwd, capture_output=True, text=True, timeout=60)


def records(text):
    return [(int(m), int(k), int(w), int(c), int(r), [int(g) for g in gens.split(",")],
             [int(g) for g in call.split(",")])
            for m, k, w, c, r, gens, call in RECORD.findall(text)]


def numericalsgps():
    """Why GAP cannot check the file, or None when it can."""
    if not shutil.which("gap"):
        return "GAP is not installed"
    probe = subprocess.run(["gap", "-q"], input='Print(LoadPackage("numericalsgps"), "\\n");\nQUIT;\n',
                           capture_output=True, text=True, timeout=120)
    if "true" not in probe.stdout:
        return "GAP has no NumericalSgps package"
    return None


class ToGap(unittest.TestCase):
    def setUp(self):
        self.work = Workdir.for_test(self, "to_gap_")
        # 13 1 and 15 1 have a line each in the 80 build: a result file of each kind of name.
        for m, k in ((13, 1), (15, 1), (16, 2)):
            r = harness.run(80, [m, k], self.work.path, timeout=120)
            self.assertEqual(r.returncode, 0, r.stderr)
        # The lines of every kept grid with any, those beyond genus 177 too.
        kept = [os.path.join(OPTIONS.results, "treewalk_%d" % b, "lines.txt") for b in (177, 200, 250)]
        self.inputs = [p for p in kept if os.path.exists(p) and os.path.getsize(p)]
        self.inputs += [self.work.at("output", "wilf_13_1"), self.work.at("output", "wilf_15_1"),
                        self.work.at("output", "wilf_16_2")]

    def export(self):
        r = to_gap(["-o", "lines.g"] + self.inputs, self.work.path)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout + r.stderr, "")
        return self.work.read("lines.g", "r")

    def expected(self):
        """(m, k, line) of every input line, in order."""
        out = []
        for path in self.inputs:
            with open(path) as f:
                for text in f:
                    where = re.match(r"(\d+) (\d+): ", text)
                    m, k = (map(int, where.groups()) if where else
                            map(int, re.search(r"wilf_(\d+)_(\d+)$", path).groups()))
                    out.append((m, k, text[where.end():] if where else text))
        return out

    def test_every_line_is_a_record_the_model_agrees_with(self):
        got = records(self.export())
        want = self.expected()
        self.assertGreaterEqual(len(want), 6)
        self.assertEqual(len(got), len(want))
        for (m, k, w, c, r, gens, call), (wm, wk, line) in zip(got, want):
            with self.subTest(line=line):
                self.assertEqual((m, k), (wm, wk))
                self.assertEqual(pm.parse_line(line), (w, c, r, gens))
                self.assertEqual(call, gens)
                s = pm.Semigroup.from_generators(gens)
                self.assertEqual((s.wilf, s.conductor, s.rho, s.generators, s.min), (w, c, r, gens, m))
                self.assertTrue(pm.descends_from_start(s, m, k))

    def test_refused_input_writes_nothing(self):
        line = "w = 10, c = 42, r = 10 : [13,16,17,27]\n"
        files = {
            "not_lines": ("Testing Wilf's conjecture\n", "not a result line"),
            "wilf_13_2": (line, "not below O_13 minus 15"),             # another k than its name
            "other_name": (line, "m and k unknown"),                    # no m and k anywhere
            "wrong_w": ("13 1: " + line.replace("w = 10", "w = 11"), "the generators give w = 10"),
            "not_minimal": ("13 1: w = 10, c = 42, r = 10 : [13,16,17,26,27]\n", "not minimal"),
        }
        for name, (text, _) in files.items():
            with open(self.work.at(name), "w") as f:
                f.write(text)
        for name, (_, reason) in list(files.items()) + [("missing", (None, "cannot read"))]:
            with self.subTest(name=name):
                r = to_gap(["-o", "out.g", self.inputs[1], name], self.work.path)
                self.assertEqual(r.returncode, 1)
                self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)
                self.assertIn(name, r.stderr)
                self.assertIn(reason, r.stderr)
                self.assertFalse(os.path.exists(self.work.at("out.g")))
        # A file it did not write is kept; one it wrote is replaced.
        with open(self.work.at("mine.g"), "w") as f:
            f.write("keep me\n")
        r = to_gap(["-o", "mine.g", self.inputs[1]], self.work.path)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(self.work.read("mine.g", "r"), "keep me\n")
        self.export()
        self.assertEqual(len(records(self.export())), len(self.expected()))

    def test_numericalsgps_reads_it_back(self):
        why = numericalsgps()
        if why:
            self.skipTest(why + ": the export is checked by the plain model only")
        self.export()
        check = self.work.at("check.g")
        with open(check, "w") as f:
            f.write(GAP_CHECK % self.work.at("lines.g"))
        r = subprocess.run(["gap", "-q", check], capture_output=True, text=True, timeout=300,
                           stdin=subprocess.DEVNULL)
        self.assertIn("checked %d, 0 differ" % len(self.expected()), r.stdout, r.stdout + r.stderr)


if __name__ == "__main__":
    harness.main(paths=["--tool", "--results"])
