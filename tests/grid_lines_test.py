#!/usr/bin/env python3
"""tools/grid-lines: a grid's lines behind their m and k, in m, k order, and a
result file that disagrees with its statistics refused.

Usage: python3 grid_lines_test.py --bin-dir DIR --tool TOOL [unittest options]
"""
import subprocess
import unittest

import harness
from harness import Workdir, run


class GridLines(unittest.TestCase):
    def test_lines_in_order_and_checked(self):
        with Workdir("grid_lines_", dirs=["output"]) as w:
            r = run(80, ["--grid", "12..15", "--k", "1..2", "--stats", "g.csv"], w.path)
            self.assertEqual(r.returncode, 0, r.stderr)
            tool = [harness.OPTIONS.tool, "g.csv", "output"]
            got = subprocess.run(tool, cwd=w.path, capture_output=True, text=True)
            self.assertEqual(got.returncode, 0, got.stderr)
            want = ""
            for m in range(12, 16):
                for k in (1, 2):
                    want += "".join("%d %d: %s" % (m, k, l) for l in w.read("output/wilf_%d_%d" % (m, k), "r")
                                    .splitlines(keepends=True))
            self.assertEqual(got.stdout, want)
            self.assertGreater(len(want.splitlines()), 1)
            # A result file shortened behind its statistics.
            with open(w.at("output/wilf_13_1"), "w"):
                pass
            bad = subprocess.run(tool, cwd=w.path, capture_output=True, text=True)
            self.assertEqual((bad.returncode, bad.stdout), (1, ""))
            self.assertIn("wilf_13_1", bad.stderr)


if __name__ == "__main__":
    harness.main(paths=["--tool"])
