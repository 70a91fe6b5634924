#!/usr/bin/env python3
"""tools/plot-profile on the files the programs write.

Usage: python3 plot_test.py --bin-dir BUILD_DIR --tool PLOT_PROFILE [unittest options]
"""
import os
import subprocess
import unittest

import harness
from harness import OPTIONS, Workdir

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def plot(args, cwd):
    return subprocess.run([OPTIONS.tool] + args, cwd=cwd, capture_output=True, text=True, timeout=120)


class PlotProfile(unittest.TestCase):
    def setUp(self):
        self.path = Workdir.for_test(self, "plot_", dirs=["output"]).path

    def program(self, args, stdout=None):
        r = harness.run(80, args, self.path, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        if stdout:
            with open(os.path.join(self.path, stdout), "w") as f:
                f.write(r.stdout)

    def assert_png(self, name):
        with open(os.path.join(self.path, name), "rb") as f:
            data = f.read()
        self.assertEqual(data[:8], PNG_SIGNATURE)
        self.assertGreater(len(data), 1000)

    def test_stats_files_and_an_estimate(self):
        # 13 5 has its start node cut: a file of zeros, which a log scale
        # cannot show, beside a real profile and its estimate.
        self.program(["--stats", "a.csv", 13, 1])
        self.program(["--stats", "cut.csv", 13, 5])
        self.program(["--estimate", 500, "--seed", 1, 13, 1], stdout="estimate.txt")
        r = plot(["-o", "p.png", "--estimate", "estimate.txt", "a.csv", "cut.csv"], self.path)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assert_png("p.png")

    def test_not_a_stats_file(self):
        with open(os.path.join(self.path, "bad.csv"), "w") as f:
            f.write("w = 10, c = 42, r = 10 : [13,16,17,27]\n")
        for args in (["bad.csv"], ["missing.csv"], ["--estimate", "bad.csv"]):
            with self.subTest(args=args):
                r = plot(["-o", "p.png"] + args, self.path)
                self.assertNotEqual(r.returncode, 0)
                self.assertIn("plot-profile:", r.stderr)
                self.assertFalse(os.path.exists(os.path.join(self.path, "p.png")))


if __name__ == "__main__":
    harness.main(paths=["--tool"])
