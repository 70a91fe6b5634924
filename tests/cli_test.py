"""The command line of every build as a user meets it.

Usage: python3 cli_test.py --bin-dir BUILD_DIR [unittest options]
"""

import errno
import os
import pwd
import re
import shutil
import subprocess
import unittest

import harness
from harness import Workdir, every_build, program

USAGE = "Usage : %s [m] [k] with k in [1,m-1]\n"
BARE_HINT = "Give two numbers, m and k; %s --help lists the options\n"
K_RANGE = "k must be in [1,m-1]\n"
TIME_LINE = re.compile(r" Computation time = (\S+) s\.\n")


def all_dirs():
    return sorted(b.result_dir for b in every_build().values())


def banner(bound, m, k):
    return ("Testing Wilf's conjecture for numerical semigroups of genus <= %d"
            " which are sons of O_{%d}\\{%d}.\n" % (bound, m, m + k))


def scratch(test, dirs=None):
    return Workdir.for_test(test, "treewalk_cli_", all_dirs() if dirs is None else dirs)


def invoke(work, build, args, argv0=None, executable=None, **kw):
    """A run in WORK, under the name ARGV0 if given."""
    executable = executable or program(build)
    cmd = [argv0 or executable] + list(args)
    return subprocess.run(cmd, executable=executable, cwd=work.path,
                          capture_output=True, text=True, timeout=120, **kw)


class CommandLineTest(unittest.TestCase):
    def assert_rejected(self, proc, status, stderr, work, before):
        self.assertEqual(proc.returncode, status, proc.stderr)
        self.assertEqual(proc.stdout, "")
        self.assertEqual(proc.stderr, stderr)
        self.assertEqual(work.listing(), before, "a rejected run touched the result directories")

    def test_usage_names_the_program_as_invoked(self):
        for build in every_build():
            for args in ([], ["5"], ["5", "2", "1"]):
                for argv0 in (program(build), "walker"):
                    with self.subTest(build=build, args=args, argv0=argv0):
                        work = scratch(self)
                        before = work.listing()
                        proc = invoke(work, build, args, argv0=argv0)
                        self.assert_rejected(proc, 255, USAGE % argv0 + BARE_HINT % argv0, work, before)

    def test_help_and_version(self):
        # Every program explains itself on standard output with status 0,
        # touching nothing; a wrong number of arguments still gets the usage line.
        options = ["-j N", "--exhaustive", "--journal FILE", "--stats FILE", "--estimate", "--seed S",
                   "--grid M1..M2", "--k K1..K2", "--progress SECONDS", "--workers N", "--plan-tasks FILE",
                   "--measure", "--plan-only", "--help", "--version"]
        for build in every_build():
            for mpi in (False, True):
                executable = program(build, mpi)
                if not os.path.exists(executable):
                    continue
                for flag in ("--help", "-h", "--version"):
                    with self.subTest(program=os.path.basename(executable), flag=flag):
                        work = scratch(self)
                        before = work.listing()
                        proc = invoke(work, build, [flag], executable=executable)
                        self.assertEqual(proc.returncode, 0, proc.stderr)
                        self.assertEqual(proc.stderr, "")
                        self.assertEqual(work.listing(), before)
                        if flag == "--version":
                            self.assertRegex(proc.stdout, r"^\S+ \d+\.\d+ \((commit [0-9a-f]{12}(-dirty)?|"
                                             r"built outside git)\): genus bound %d, (Nehalem|Haswell)-class "
                                             r"target, journal identity [0-9a-f]{64}\n$" % build)
                        else:
                            for option in options:
                                self.assertIn(option, proc.stdout)
                            self.assertIn("Exit status", proc.stdout)
                            self.assertIn("m from 2 to %d" % every_build()[build].largest_m, proc.stdout)
                            self.assertIn("%s/wilf_" % every_build()[build].result_dir, proc.stdout)

    def test_options_anywhere(self):
        # (arguments, status, first line of standard output, standard error,
        # files the run leaves), the program invoked as "walker".
        usage = USAGE % "walker"
        hint = "Give m and k, with options before or after them; see walker --help\n"
        ran = banner(80, 13, 1)
        result = ["output/wilf_13_1"]
        cases = [
            (["13", "1", "--stats", "s.csv"], 0, ran, "", result + ["s.csv"]),
            (["13", "--exhaustive", "1"], 0, ran, "", result),
            (["--stats=s.csv", "13", "1", "-j2"], 0, ran, "", result + ["s.csv"]),
            (["13", "1", "--estimate", "200", "--seed", "1"], 0,
             "Estimate of the skipping walk below O_{13}\\{14} down to genus 80: 200 probes, seed 1.\n", "", []),
            # A wrong count: the usage line as always, then where to read more.
            (["-j", "4", "13"], 255, "", usage + hint, []),
            (["13", "1", "2", "--exhaustive"], 255, "", usage + hint, []),
            (["--grid", "4..5", "13", "1"], 255, "",
             usage + "--grid takes the place of m and k; see walker --help\n", []),
            (["5", "2", "1"], 255, "", usage + BARE_HINT % "walker", []),
            # A file option that took m as its file.
            (["--stats", "13", "1"], 255, "", usage + "--stats took 13 as its file name: --stats needs a file "
             "(--stats FILE), then m and k; see walker --help\n", []),
            (["--exhaustive=yes", "13", "1"], 255, "", "--exhaustive takes no value, not --exhaustive=yes\n", []),
            (["-j", "2", "13", "1", "-j", "3"], 2, "", "-j is given twice; give it once\n", []),
            (["--grid", "4..5", "--k", "10..12"], 2, "",
             "--grid 4..5 --k 10..12 selects no (m, k): k is at most m - 1 = 4\n", []),
        ]
        for args, status, first, stderr, left in cases:
            with self.subTest(args=args):
                work = scratch(self)
                before = work.listing()
                proc = invoke(work, 80, args, argv0="walker")
                self.assertEqual(proc.returncode, status, proc.stderr)
                self.assertEqual(proc.stdout.splitlines(keepends=True)[:1], [first] if first else [])
                self.assertEqual(proc.stderr, stderr)
                self.assertEqual(work.listing(), sorted(before + left))

    def test_k_out_of_range(self):
        # (m, k, the second line: which of them is the cause)
        cases = [("1", "1", "m = 1: m must be at least 2, so that some k lies in [1,m-1]"),
                 ("5", "0", "k = 0: with m = 5, k must be from 1 to 4"),
                 ("5", "5", "k = 5: with m = 5, k must be from 1 to 4"),
                 ("5", "-1", "k = -1: with m = 5, k must be from 1 to 4"),
                 ("5", "6", "k = 6: with m = 5, k must be from 1 to 4"),
                 ("5", "x", "k = 0: the second argument (x) has no digits"),
                 ("x7", "1", "m = 0: the first argument (x7) has no digits"),
                 ("", "1", "m = 0: the first argument is empty"),
                 ("-3", "1", "m = -3: m must be at least 2, so that some k lies in [1,m-1]"),
                 # the k check comes before the check of m
                 ("89", "89", "k = 89: with m = 89, k must be from 1 to 88"),
                 ("1000", "0", "k = 0: with m = 1000, k must be from 1 to 999")]
        for build in every_build():
            for m, k, cause in cases:
                with self.subTest(build=build, args=(m, k)):
                    work = scratch(self)
                    before = work.listing()
                    self.assert_rejected(invoke(work, build, [m, k]), 254, K_RANGE + cause + "\n", work, before)

    def test_numbers_read_as_atoi_does(self):
        # (m text, k text, m, k); every run here has its start node pruned.
        cases = [("5", "3xyz", 5, 3), (" 5", "+2", 5, 2), ("\t6abc", " 2 ", 6, 2),
                 ("007", "03", 7, 3), ("+4", "2.9", 4, 2)]
        for build, (bound, directory, _) in every_build().items():
            for mtext, ktext, m, k in cases:
                with self.subTest(build=build, args=(mtext, ktext)):
                    work = scratch(self)
                    proc = invoke(work, build, [mtext, ktext])
                    self.assertEqual(proc.returncode, 0, proc.stderr)
                    self.assertTrue(proc.stdout.startswith(banner(bound, m, k)), proc.stdout)
                    self.assertEqual(work.listing(), sorted(
                        all_dirs() + [os.path.join(directory, "wilf_%d_%d" % (m, k))]))

    def test_numbers_beyond_32_bits_are_out_of_range(self):
        # Most would pass both checks if they wrapped modulo 2^32.
        cases = [
            ("5", "4294967297"),            # 2^32 + 1
            ("5", "-4294967295"),           # -(2^32 - 1)
            ("4294967301", "2"),            # 2^32 + 5
            ("-4294967291", "2"),           # -(2^32 - 5)
            ("2147483648", "1"),            # 2^31
            ("5", "18446744073709551617"),  # 2^64 + 1
            ("18446744073709551621", "2"),  # 2^64 + 5
            ("5", "1" + "0" * 40),          # beyond 64 bits too
            ("1" + "0" * 40 + "5", "2"),
        ]
        for build, (_, _, largest) in every_build().items():
            for args in cases:
                with self.subTest(build=build, args=args):
                    work = scratch(self)
                    before = work.listing()
                    proc = invoke(work, build, args)
                    self.assertIn(proc.returncode, (253, 254), proc.stderr)
                    self.assertEqual(proc.stdout, "")
                    if proc.returncode == 254:
                        self.assertTrue(proc.stderr.startswith(K_RANGE), proc.stderr)
                    else:
                        self.assert_names_largest_m(proc.stderr, largest)
                    self.assertEqual(work.listing(), before)
            with self.subTest(build=build, largest_int=True):
                work = scratch(self)
                proc = invoke(work, build, ["2147483647", "1"])
                self.assertEqual(proc.returncode, 253, proc.stderr)
                self.assert_names_largest_m(proc.stderr, largest)

    def assert_names_largest_m(self, stderr, largest):
        self.assertEqual(stderr.count("\n"), 1, stderr)
        self.assertTrue(stderr.endswith("\n"), stderr)
        self.assertIn(largest, [int(n) for n in re.findall(r"\d+", stderr)], stderr)

    def test_m_too_large_for_the_build(self):
        for build, (bound, directory, largest) in every_build().items():
            for m, k in [(largest + 1, 1), (largest + 1, largest), (bound, 3), (1000, 999)]:
                with self.subTest(build=build, m=m, k=k):
                    work = scratch(self)
                    # an earlier result under the same name stays as it was
                    old = work.at(directory, "wilf_%d_%d" % (m, k))
                    with open(old, "w") as f:
                        f.write("earlier run\n")
                    before = work.listing()
                    proc = invoke(work, build, [str(m), str(k)])
                    self.assertEqual(proc.returncode, 253, proc.stderr)
                    self.assertEqual(proc.stdout, "")
                    self.assert_names_largest_m(proc.stderr, largest)
                    self.assertEqual(work.listing(), before)
                    with open(old) as f:
                        self.assertEqual(f.read(), "earlier run\n")

    def test_largest_m_is_accepted(self):
        # k just below m / 3 keeps the tree small.
        for build, (bound, directory, largest) in every_build().items():
            k = (largest - 1) // 3
            with self.subTest(build=build, m=largest, k=k):
                work = scratch(self)
                proc = invoke(work, build, [str(largest), str(k)])
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertEqual(proc.stderr, "")
                self.assertTrue(proc.stdout.startswith(banner(bound, largest, k)))
                self.assertTrue(os.path.isfile(work.at(directory, "wilf_%d_%d" % (largest, k))))

    def test_successful_run_output(self):
        # Both have their start node pruned, so the file stays empty.
        for build, (bound, directory, _) in every_build().items():
            for m, k in [(3, 1), (5, 2)]:
                with self.subTest(build=build, m=m, k=k):
                    work = scratch(self)
                    proc = invoke(work, build, [str(m), str(k)])
                    self.assertEqual(proc.returncode, 0, proc.stderr)
                    self.assertEqual(proc.stderr, "")
                    first, second = proc.stdout.splitlines(keepends=True)
                    self.assertEqual(first, banner(bound, m, k))
                    self.assert_time_line(second)
                    name = os.path.join(directory, "wilf_%d_%d" % (m, k))
                    self.assertEqual(work.listing(), sorted(all_dirs() + [name]))
                    self.assertEqual(os.path.getsize(work.at(name)), 0)

    def assert_time_line(self, line):
        match = TIME_LINE.fullmatch(line)
        self.assertIsNotNone(match, line)
        text = match.group(1)
        self.assertRegex(text, r"^\d+(\.\d+)?(e[-+]\d{2,})?$")
        # %g with precision 4 prints its own value back the same way
        self.assertEqual("%.4g" % float(text), text)

    def test_time_line_format(self):
        # Run times differ from run to run; a few runs show enough digits.
        work = scratch(self)
        for build in every_build():
            for m, k in [(7, 2), (10, 2), (12, 2)]:
                with self.subTest(build=build, m=m, k=k):
                    proc = invoke(work, build, [str(m), str(k)])
                    self.assertEqual(proc.returncode, 0, proc.stderr)
                    self.assert_time_line(proc.stdout.splitlines(keepends=True)[1])

    def test_old_result_file_is_truncated(self):
        stale = "x" * 1000 + "\n" + "w = 0, c = 1, r = 0 : [1]\n"
        for build, (_, directory, _) in every_build().items():
            with self.subTest(build=build):
                work = scratch(self)
                name = work.at(directory, "wilf_5_2")
                with open(name, "w") as f:
                    f.write(stale)
                proc = invoke(work, build, ["5", "2"])
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertEqual(os.path.getsize(name), 0)
        # A run that writes a line leaves that line alone, not the old tail.
        work = scratch(self)
        name = work.at("output", "wilf_13_1")
        with open(name, "w") as f:
            f.write(stale)
        proc = invoke(work, 80, ["13", "1"])
        self.assertEqual(proc.returncode, 0, proc.stderr)
        with open(name) as f:
            lines = f.read().splitlines(keepends=True)
        self.assertEqual(len(lines), 1, lines)
        self.assertRegex(lines[0], r"^w = \d+, c = \d+, r = \d+ : \[[\d,]+\]\n$")

    def assert_open_failure(self, proc, name, reason):
        self.assertEqual(proc.returncode, 2, proc.stderr)
        self.assertNotIn("Computation time", proc.stdout)
        self.assertEqual(proc.stderr.count("\n"), 1, proc.stderr)
        self.assertIn(name, proc.stderr)
        self.assertIn(os.strerror(reason), proc.stderr)
        # A directory that is there is not said to be missing.
        if reason == errno.ENOENT:
            self.assertIn("must exist", proc.stderr)
        else:
            self.assertNotIn("must exist", proc.stderr)

    def test_missing_directory(self):
        for build, (_, directory, _) in every_build().items():
            with self.subTest(build=build):
                work = scratch(self, dirs=[])
                proc = invoke(work, build, ["5", "2"])
                self.assert_open_failure(proc, directory + "/wilf_5_2", errno.ENOENT)
                self.assertEqual(work.listing(), [], "the directory must not be created")

    def test_result_name_is_a_directory(self):
        for build, (_, directory, _) in every_build().items():
            with self.subTest(build=build):
                work = scratch(self)
                os.mkdir(work.at(directory, "wilf_5_2"))
                proc = invoke(work, build, ["5", "2"])
                self.assert_open_failure(proc, directory + "/wilf_5_2", errno.EISDIR)
                self.assertEqual(os.listdir(work.at(directory, "wilf_5_2")), [])

    def test_no_permission(self):
        # Root may write anywhere: run the program as nobody then, from a
        # copy that nobody can reach.
        as_root = os.geteuid() == 0
        if as_root:
            try:
                nobody = pwd.getpwnam("nobody")
            except KeyError:
                self.skipTest("no user nobody to drop privileges to")

            def drop():
                os.setgroups([])
                os.setgid(nobody.pw_gid)
                os.setuid(nobody.pw_uid)
        for build, (_, directory, _) in every_build().items():
            for existing in (False, True):
                with self.subTest(build=build, existing_file=existing):
                    work = scratch(self)
                    name = work.at(directory, "wilf_5_2")
                    if existing:
                        with open(name, "w") as f:
                            f.write("earlier run\n")
                        os.chmod(name, 0o444)
                    else:
                        os.chmod(work.at(directory), 0o555)
                    kw = {}
                    if as_root:
                        os.chmod(work.path, 0o755)
                        copy = work.at("bin", os.path.basename(program(build)))
                        os.mkdir(work.at("bin"))
                        shutil.copy(program(build), copy)
                        os.chmod(copy, 0o755)
                        kw = dict(executable=copy, preexec_fn=drop)
                    proc = invoke(work, build, ["5", "2"], **kw)
                    os.chmod(work.at(directory), 0o755)
                    self.assert_open_failure(proc, directory + "/wilf_5_2", errno.EACCES)
                    if existing:
                        with open(name) as f:
                            self.assertEqual(f.read(), "earlier run\n")
                    else:
                        self.assertFalse(os.path.exists(name))

    def test_failed_write_ends_the_run(self):
        # m = 13, k = 1 selects one semigroup in every build. Every executor
        # hands the failure up to the driver, which alone ends the run.
        modes = ([], ["-j", "2"], ["--journal", "J"], ["-j", "2", "--journal", "J"])
        for build, (_, directory, _) in every_build().items():
            for mode in modes:
                with self.subTest(build=build, mode=mode):
                    work = scratch(self)
                    os.symlink("/dev/full", work.at(directory, "wilf_13_1"))
                    proc = invoke(work, build, mode + ["13", "1"])
                    self.assertEqual(proc.returncode, 2, proc.stderr)
                    self.assertNotIn("Computation time", proc.stdout)
                    self.assertEqual(proc.stderr, "Cannot write result file %s/wilf_13_1: %s\n"
                                     % (directory, os.strerror(errno.ENOSPC)))


if __name__ == "__main__":
    harness.main()
