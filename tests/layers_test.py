#!/usr/bin/env python3
"""docs/architecture.md's layers against src/: every file of src/ stands in
the map once, and no file includes one of a later layer."""
import os
import re
import unittest

import harness
from harness import OPTIONS

# Written by the build into its own folder, not part of src/.
GENERATED = {"source_identity.hpp", "build_info.hpp"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def read(*path):
    with open(os.path.join(OPTIONS.source_dir, *path), encoding="utf-8") as f:
        return f.read()


def layer_of_files(map_text):
    """{file: rank}: the files named before the colon of each item, ranked by
    the bold layer headings above them, first to last."""
    section = map_text.split("## The layers", 1)[1].split("\n## ", 1)[0]
    rank, ranks = -1, {}
    for line in section.splitlines():
        if line.startswith("**"):
            rank += 1
        elif line.startswith("- ") and rank >= 0:
            for name in re.findall(r"`([^`]+\.[ch]pp)`", line.split(": ", 1)[0]):
                assert name not in ranks, name + " stands twice in the map"
                ranks[name] = rank
    return ranks


class Layers(unittest.TestCase):
    def setUp(self):
        self.ranks = layer_of_files(read("docs", "architecture.md"))
        self.sources = sorted(f for f in os.listdir(os.path.join(OPTIONS.source_dir, "src"))
                              if f.endswith((".hpp", ".cpp")))

    def test_every_file_is_in_the_map(self):
        self.assertEqual(sorted(set(self.sources) - set(self.ranks)), [])
        self.assertEqual(sorted(set(self.ranks) - set(self.sources)), [])

    def test_no_include_reaches_a_later_layer(self):
        upward = []
        for name in self.sources:
            for included in INCLUDE.findall(read("src", name)):
                if included in GENERATED or name not in self.ranks:
                    continue
                if self.ranks.get(included, -1) > self.ranks[name]:
                    upward.append(name + " includes " + included)
        self.assertEqual(upward, [])


if __name__ == "__main__":
    harness.main(paths=["--source-dir"], bin_dir=False)
