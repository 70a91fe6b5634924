#!/usr/bin/env python3
"""tools/plot-profile and tools/plot-grid on the files the programs write.

Usage: python3 plot_test.py --bin-dir BUILD_DIR --tool PLOT_PROFILE --grid-tool PLOT_GRID [unittest options]
"""
import os
import re
import subprocess
import unittest

import harness
import plain_model as pm
from harness import OPTIONS, Workdir

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


SIGNATURES = {"png": PNG_SIGNATURE, "pdf": b"%PDF-", "svg": b"<?xml"}


def plot(args, cwd, tool=None):
    return subprocess.run([tool or OPTIONS.tool] + args, cwd=cwd, capture_output=True, text=True, timeout=120)


class PlotProfile(unittest.TestCase):
    def setUp(self):
        self.work = Workdir.for_test(self, "plot_")
        self.path = self.work.path

    def program(self, args, stdout=None, build=80):
        r = harness.run(build, args, self.path, timeout=120)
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

    def assert_one_line_error(self, r, *named, tool="plot-profile"):
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertEqual(r.stdout, "")
        self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)
        self.assertTrue(r.stderr.startswith(tool + ": "), r.stderr)
        self.assertNotIn("Traceback", r.stderr)
        for name in named:
            self.assertIn(name, r.stderr)

    def test_not_a_stats_file(self):
        self.program(["--stats", "a.csv", 13, 1])
        self.program(["--estimate", 500, "--seed", 1, 13, 1], stdout="estimate.txt")
        files = {
            "bad.csv": "w = 10, c = 42, r = 10 : [13,16,17,27]\n",
            "cut_short.csv": self.work.read("a.csv", "r")[:200],
            "bad_estimate.txt": re.sub(r"(?m)^( +20 +)\S+", r"\1many", self.work.read("estimate.txt", "r")),
        }
        for name, text in files.items():
            with open(os.path.join(self.path, name), "w") as f:
                f.write(text)
        with open(os.path.join(self.path, "binary.csv"), "wb") as f:
            f.write(b"\x89PNG\xff\xfe\x00\x01")
        os.mkdir(os.path.join(self.path, "dir.csv"))
        for args in (["bad.csv"], ["missing.csv"], ["--estimate", "bad.csv"], ["cut_short.csv"],
                     ["binary.csv"], ["--estimate", "binary.csv"], ["dir.csv"],
                     ["--estimate", "bad_estimate.txt"], ["--estimate", "a.csv"],
                     ["a.csv", "estimate.txt"]):
            with self.subTest(args=args):
                r = plot(["-o", "p.png"] + args, self.path)
                self.assert_one_line_error(r, args[-1])
                self.assertFalse(os.path.exists(os.path.join(self.path, "p.png")))

    def test_unwritable_output(self):
        # Unwritable even for root.
        self.program(["--stats", "a.csv", 13, 1])
        os.mkdir(os.path.join(self.path, "dir.png"))
        for output in ("missing/p.png", "dir.png", "/dev/full"):
            with self.subTest(output=output):
                self.assert_one_line_error(plot(["-o", output, "a.csv"], self.path), output)

    def test_legend_names_the_runs_and_marks_their_lines(self):
        # (build, m, k, legend): k = 1 and k >= 2 read from the profile, a
        # start whose bound leaves its subtree out, and a start cut at once,
        # which every k >= m / 3 gives.
        runs = [(80, 13, 1, "treewalk_80, m = 13, k = 1, skipping walk"),
                (80, 15, 1, "treewalk_80, m = 15, k = 1, exhaustive walk"),
                (177, 13, 1, "treewalk_177, m = 13, k = 1, skipping walk"),
                (100, 16, 2, "treewalk_100, m = 16, k = 2, skipping walk"),
                (177, 16, 2, "treewalk_177, m = 16, k = 2, skipping walk"),
                (177, 14, 4, "treewalk_177, m = 14, start left out, skipping walk"),
                (80, 13, 5, "treewalk_80, m = 13, k \u2265 5, start pruned, skipping walk")]
        files = []
        for i, (build, m, k, legend) in enumerate(runs, 1):
            files.append("s%d.csv" % i)
            walk = ["--exhaustive"] if "exhaustive" in legend else []
            self.program(walk + ["--stats", files[-1], m, k], build=build)
        self.program(["--estimate", 500, "--seed", 1, 16, 2], stdout="estimate.txt", build=100)
        r = plot(["-o", "p.svg", "--estimate", "estimate.txt"] + files, self.path)
        self.assertEqual(r.returncode, 0, r.stderr)
        svg = self.work.read("p.svg", "r")
        for _, _, _, legend in runs:
            self.assertIn(">%s<" % legend, svg)
        self.assertIn(">treewalk_100, m = 16, k = 2, skipping walk: estimate, 500 probes<", svg)
        self.assertIn(">genera where lines were found<", svg)
        # The marks of each file are at the genera of its result lines.
        marks = dict(re.findall(r'id="lines_(\d+)_at_([\d_]+)"', svg))
        with_lines = 0
        for i, (build, m, k, _) in enumerate(runs, 1):
            lines = self.work.result(build, m, k).decode().splitlines()
            genera = sorted({pm.Semigroup.from_generators(pm.parse_line(l + "\n")[3]).genus
                             for l in lines})
            with self.subTest(build=build, m=m, k=k):
                self.assertEqual(marks.pop(str(i), ""), "_".join(map(str, genera)))
            with_lines += bool(genera)
        self.assertEqual(marks, {})
        self.assertGreaterEqual(with_lines, 3)

    def test_format_from_the_suffix(self):
        self.program(["--stats", "a.csv", 13, 1])
        self.program(["--grid", "4..13", "--stats", "g.csv"])
        for tool, stats in ((OPTIONS.tool, "a.csv"), (OPTIONS.grid_tool, "g.csv")):
            for fmt, signature in SIGNATURES.items():
                with self.subTest(tool=tool, format=fmt):
                    r = plot(["-o", "p." + fmt, stats], self.path, tool)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertTrue(self.work.read("p." + fmt).startswith(signature))
            for name in ("p.jpg", "p"):
                with self.subTest(tool=tool, output=name):
                    self.assert_one_line_error(plot(["-o", name, stats], self.path, tool), name,
                                               tool=os.path.basename(tool))
                    self.assertFalse(os.path.exists(self.work.at(name)))

    def test_no_file_replaced_that_a_plot_tool_did_not_draw(self):
        self.program(["--stats", "a.csv", 13, 1])
        self.program(["--grid", "4..13", "--stats", "g.csv"])
        for tool, stats, default in ((OPTIONS.tool, "a.csv", "profile.png"), (OPTIONS.grid_tool, "g.csv", "grid.png")):
            with self.subTest(tool=tool):
                # Without -o the default name, then the same name again: the
                # tool's own picture is replaced.
                for _ in range(2):
                    self.assertEqual(plot([stats], self.path, tool).returncode, 0)
                    self.assert_png(default)
                for name, text in ((default, b"a photo\n"), ("notes.svg", b"<svg>mine</svg>")):
                    with open(self.work.at(name), "wb") as f:
                        f.write(text)
                    args = [stats] if name == default else ["-o", name, stats]
                    self.assert_one_line_error(plot(args, self.path, tool), name, tool=os.path.basename(tool))
                    self.assertEqual(self.work.read(name), text)
                os.remove(self.work.at(default))

    def test_grid_statistics(self):
        # In the 80 build 13 1 and 15 1 hold lines, no other (m, k) up to 16.
        self.program(["--grid", "4..16", "--stats", "g.csv"])
        self.program(["--stats", "a.csv", 13, 1])
        r = plot(["-o", "p.svg", "g.csv"], self.path)
        self.assertEqual(r.returncode, 0, r.stderr)
        svg = self.work.read("p.svg", "r")
        self.assertIn(">g.csv, skipping walk, every k<", svg)
        self.assertIn('id="lines_1_at_13_15"', svg)
        r = plot(["-o", "q.svg", "--k", "1", "--k", "3", "g.csv"], self.path)
        self.assertEqual(r.returncode, 0, r.stderr)
        svg = self.work.read("q.svg", "r")
        self.assertIn(">g.csv, skipping walk, k = 1<", svg)
        self.assertIn(">g.csv, skipping walk, k = 3<", svg)
        self.assertIn('id="lines_1_at_13_15"', svg)
        self.assertNotIn('id="lines_2', svg)
        for args, named in ((["g.csv", "a.csv"], "do not share one picture"),
                            (["--k", "20", "g.csv"], "no (m, k) with k = 20"),
                            (["--k", "1", "a.csv"], "--k goes with a grid")):
            with self.subTest(args=args):
                self.assert_one_line_error(plot(["-o", "bad.png"] + args, self.path), named)
                self.assertFalse(os.path.exists(self.work.at("bad.png")))

    def test_grid_heat_map(self):
        self.program(["--grid", "4..16", "--stats", "g.csv"])
        self.program(["--stats", "a.csv", 13, 1])
        for extra in ([], ["--seconds"]):
            with self.subTest(extra=extra):
                r = plot(["-o", "g.svg"] + extra + ["g.csv"], self.path, OPTIONS.grid_tool)
                self.assertEqual(r.returncode, 0, r.stderr)
                svg = self.work.read("g.svg", "r")
                self.assertTrue('id="lines_at_13,1_15,1"' in svg)
                self.assertIn(">(m, k) with result lines<", svg)
                title = "%s per (m, k), 117 (m, k)" % ("seconds" if extra else "children")
                self.assertTrue(title in svg, "no title " + title)
        # The title names the build of the rows, as the file gives it.
        lines = self.work.read("g.csv", "r").splitlines()
        commit = lines[1].rsplit(",", 1)[1]
        files = {"two.csv": lines[:2] + [l.rsplit(",", 1)[0] + ",0123456789ab" for l in lines[2:]],
                 "old.csv": [l.rsplit(",", 2)[0] for l in lines]}  # before the program and commit columns
        for name, text in files.items():
            with open(self.work.at(name), "w") as f:
                f.write("\n".join(text) + "\n")
        for name, title in (("g.csv", "treewalk_80, commit %s, skipping walk" % commit),
                            ("two.csv", "treewalk_80, commits %s, 0123456789ab, skipping walk" % commit),
                            ("old.csv", "old.csv, skipping walk")):
            with self.subTest(title_of=name):
                r = plot(["-o", "t.svg", name], self.path, OPTIONS.grid_tool)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn(">%s<" % title, self.work.read("t.svg", "r"))
        with open(self.work.at("twice.csv"), "w") as f:
            text = self.work.read("g.csv", "r")
            f.write(text + text.splitlines()[1] + "\n")
        for name, named in (("a.csv", "not a grid's statistics file"), ("twice.csv", "twice"),
                            ("missing.csv", "cannot read")):
            with self.subTest(input=name):
                self.assert_one_line_error(plot(["-o", "bad.png", name], self.path, OPTIONS.grid_tool), named,
                                           tool="plot-grid")
                self.assertFalse(os.path.exists(self.work.at("bad.png")))


if __name__ == "__main__":
    harness.main(paths=["--tool", "--grid-tool"])
