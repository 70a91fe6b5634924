#!/usr/bin/env python3
"""A journal's identity is the build's digest of every source of the
program, headers found through its includes: changed by a change to any of
them, a new header included too, unchanged by a change elsewhere, in a tree
without git and without configuring again. The commit a build names is
HEAD's at that build, and stays out of the digest.

Usage: python3 identity_test.py --bin-dir BUILD_DIR --source-dir SOURCE_DIR
"""
import os
import re
import shutil
import subprocess
import unittest

import harness
from harness import OPTIONS, Workdir
DIGEST = re.compile(r'source_digest = "([0-9a-f]{64})"')
COMMIT = re.compile(r'build_commit = "([^"]*)"')


def digest_of(build_dir, bound):
    with open(os.path.join(build_dir, "identity_%d" % bound, "source_identity.hpp")) as f:
        return DIGEST.search(f.read()).group(1)


def commit_of(build_dir, bound):
    with open(os.path.join(build_dir, "identity_%d" % bound, "build_info.hpp")) as f:
        return COMMIT.search(f.read()).group(1)


class Identity(unittest.TestCase):
    def test_the_program_stamps_its_journals_with_the_digest(self):
        for bound in (80, 100):
            with Workdir("identity_") as w:
                r = harness.run(bound, ["--journal", "j", "13", "1"], w.path)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn("source %s\n" % digest_of(OPTIONS.bin_dir, bound), w.read("j", "r"))

    def test_every_source_of_the_program_changes_it_and_nothing_else(self):
        scratch = Workdir.for_test(self, "identity_tree_", dirs=()).path
        tree = os.path.join(scratch, "tree")
        build = os.path.join(scratch, "build")
        shutil.copytree(OPTIONS.source_dir, tree, ignore=shutil.ignore_patterns(".git", "build*"))
        self.assertFalse(os.path.exists(os.path.join(tree, ".git")))
        env = dict(os.environ, GIT_DIR=os.path.join(scratch, "no-git"))
        subprocess.run(["cmake", "-S", tree, "-B", build], env=env, check=True,
                       stdout=subprocess.DEVNULL)

        def rebuilt():
            subprocess.run(["cmake", "--build", build, "--target", "source_identity_80",
                            "source_identity_177"], env=env, check=True, stdout=subprocess.DEVNULL)
            return digest_of(build, 80), digest_of(build, 177)

        def append(name, text):
            with open(os.path.join(tree, name), "a") as f:
                f.write(text)

        first = rebuilt()
        self.assertNotEqual(first[0], first[1], "the bound and target are part of it")
        self.assertEqual(commit_of(build, 80), "", "no commit without git")
        # (the change, whether journals must be refused after it); a header
        # new to the tree counts once a source includes it.
        for name, text, refused in (("README.md", "\nA note.\n", False),
                                    ("tests/cli_test.py", "\n# a note\n", False),
                                    ("bench/bench.cpp", "\n// a note\n", False),
                                    ("src/new_part.hpp", "// a new header\n", False),
                                    ("src/treewalk.cpp", "\n// a note\n", True),
                                    ("src/result_file.cpp", "\n// a note\n", True),
                                    ("src/walk.hpp", "\n// a note\n", True),
                                    ("src/result_file.cpp", '\n#include "new_part.hpp"\n', True),
                                    ("src/new_part.hpp", "// changed\n", True)):
            with self.subTest(name=name):
                before = rebuilt()
                append(name, text)
                after = rebuilt()
                if refused:
                    self.assertNotEqual(after[0], before[0])
                    self.assertNotEqual(after[1], before[1])
                else:
                    self.assertEqual(after, before)

    def test_statistics_files_name_the_program_and_its_commit(self):
        here = subprocess.run(["git", "-C", OPTIONS.source_dir, "rev-parse", "--show-toplevel", "--short=12", "HEAD"],
                              capture_output=True, text=True).stdout.split() if shutil.which("git") else []
        in_checkout = len(here) == 2 and os.path.realpath(here[0]) == os.path.realpath(OPTIONS.source_dir)
        with Workdir("identity_") as w:
            version = harness.run(80, ["--version"], w.path).stdout
            for args in (["--stats", "s.csv", 13, 1], ["--grid", "4..6", "--stats", "s.csv"]):
                with self.subTest(args=args):
                    r = harness.run(80, args, w.path)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    lines = w.read("s.csv", "r").splitlines()
                    self.assertEqual(lines[0].split(",")[-3:], ["walk", "program", "commit"])
                    sources = {tuple(line.split(",")[-2:]) for line in lines[1:]}
                    self.assertEqual(len(sources), 1, sources)
                    program, commit = sources.pop()
                    self.assertEqual(program, "treewalk_80")
                    if in_checkout:
                        self.assertEqual(commit.split("-")[0], here[1], "built at another commit: build again")
                        self.assertRegex(commit, r"^[0-9a-f]{12}(-dirty)?$")
                        self.assertIn("(commit %s)" % commit, version)
                    else:
                        self.assertEqual(commit, "unknown")
                        self.assertIn("(built outside git)", version)

    @unittest.skipUnless(shutil.which("git"), "no git")
    def test_each_build_names_the_commit_of_its_time(self):
        scratch = Workdir.for_test(self, "identity_git_", dirs=()).path
        tree = os.path.join(scratch, "tree")
        build = os.path.join(scratch, "build")
        shutil.copytree(OPTIONS.source_dir, tree, ignore=shutil.ignore_patterns(".git", "build*"))
        env = {k: v for k, v in os.environ.items() if not k.startswith("GIT_")}

        def git(*args):
            return subprocess.run(["git", "-C", tree, "-c", "user.name=t", "-c", "user.email=t@example.org"] +
                                  list(args), env=env, check=True, capture_output=True, text=True).stdout.strip()

        def rebuilt():
            subprocess.run(["cmake", "--build", build, "--target", "source_identity_80"], env=env, check=True,
                           stdout=subprocess.DEVNULL)
            return commit_of(build, 80), digest_of(build, 80)

        git("init", "-q")
        git("add", "-A")
        git("commit", "-q", "-m", "first")
        subprocess.run(["cmake", "-S", tree, "-B", build], env=env, check=True, stdout=subprocess.DEVNULL)
        first, digest = rebuilt()
        self.assertEqual(first, git("rev-parse", "--short=12", "HEAD"))
        # A change to a tracked file marks the build, one to an untracked
        # file does not; a new commit is seen without configuring again, and
        # a commit of the same sources keeps the digest (journals resume).
        with open(os.path.join(tree, "notes.txt"), "w") as f:
            f.write("untracked\n")
        self.assertEqual(rebuilt(), (first, digest))
        with open(os.path.join(tree, "README.md"), "a") as f:
            f.write("\nA note.\n")
        self.assertEqual(rebuilt(), (first + "-dirty", digest))
        git("commit", "-q", "-a", "-m", "second")
        second = git("rev-parse", "--short=12", "HEAD")
        self.assertNotEqual(second, first)
        self.assertEqual(rebuilt(), (second, digest))


if __name__ == "__main__":
    harness.main(paths=["--source-dir"])
