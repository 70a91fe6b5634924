#!/usr/bin/env python3
"""Runs that must not harm files: a second writer, a tampered journal, runs
refused before they start and standard output that cannot be written.

Usage: python3 safety_test.py --bin-dir BUILD_DIR [unittest options]
"""
import fcntl
import os
import resource
import shutil
import signal
import stat
import subprocess
import unittest

import harness
from harness import Workdir, command

BUILD = 80
RESULT = "output/wilf_%d_%d"


def run(args, cwd, **kw):
    kw.setdefault("stdout", subprocess.PIPE)
    kw.setdefault("timeout", 120)
    return subprocess.run(command(BUILD, args), cwd=cwd, stderr=subprocess.PIPE, text=True, **kw)


def snapshot(w):
    """Every file under the work directory with its content."""
    found = {}
    for root, dirs, files in os.walk(w.path):
        for name in dirs + files:
            path = os.path.join(root, name)
            rel = os.path.relpath(path, w.path)
            found[rel] = None
            if os.path.isfile(path):
                with open(path, "rb") as f:
                    found[rel] = f.read()
    return found


def fnv(data, h=0xcbf29ce484222325):
    for b in data:
        h = ((h ^ b) * 0x100000001b3) & 0xffffffffffffffff
    return h


def with_checksum(text):
    """A journal's text with its checksum line made anew."""
    body = text[:text.rindex(b"checksum ")]
    return body + b"checksum %d\n" % fnv(body)


WANT = {}


def setUpModule():
    # The plain run's files, which every other run here must match.
    with Workdir("safety_") as w:
        for m, k in ((13, 1), (19, 1), (13, 2), (13, 3), (19, 2)):
            r = run([m, k], w.path)
            assert r.returncode == 0, r.stderr
            WANT[m, k] = w.read(RESULT % (m, k))
    assert WANT[19, 1] and WANT[13, 1]


class SecondWriter(unittest.TestCase):
    def test_second_run_is_refused_while_the_first_holds_its_files(self):
        # (first run, second run, the file the refusal names)
        cases = [
            ([19, 1], [19, 1], "output/wilf_19_1"),
            (["--journal", "j", 19, 1], ["--journal", "j", 19, 1], "output/wilf_19_1"),
            (["--journal", "j", 19, 1], [19, 1], "output/wilf_19_1"),
            ([19, 1], ["--journal", "j", 19, 1], "output/wilf_19_1"),
            (["--journal", "j", 19, 1], ["--journal", "j", 13, 1], "Journal j"),
            (["--stats", "s.csv", 19, 1], ["--stats", "s.csv", 13, 1], "Statistics file s.csv"),
            # A plan listing over a running walk's result file.
            ([19, 1], ["--plan-tasks", "output/wilf_19_1", 13, 1], "Plan listing output/wilf_19_1"),
            # A journal whose next copy is another run's statistics file.
            (["--stats", "s.new", 19, 1], ["--journal", "s", 13, 1], "next copy s.new"),
        ]
        for first, second, named in cases:
            with self.subTest(first=first, second=second), Workdir("safety_") as w:
                # Held once every file is locked and a part walked.
                with harness.Held(command(BUILD, first), w.path, stdout=subprocess.PIPE) as held:
                    before = snapshot(w)
                    r = run(second, w.path)
                    self.assertEqual(r.returncode, 2, r.stderr)
                    self.assertEqual(r.stdout, "")
                    self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)
                    self.assertIn(named, r.stderr)
                    self.assertIn("another run", r.stderr)
                    self.assertEqual(snapshot(w), before)
                out, err = held.finish()
                self.assertEqual(held.process.returncode, 0, err)
                self.assertEqual(w.read(RESULT % (19, 1)), WANT[19, 1])

    def test_a_journal_is_locked_across_its_saves(self):
        # A journal is replaced at every save; a run started at any moment
        # of the first's life still finds it locked.
        with Workdir("safety_") as w:
            # Refused at least while the first is held, then for as long as
            # it runs.
            refused = 0
            with harness.Held(command(BUILD, ["-j", 2, "--journal", "j", 19, 1]), w.path, stdout=subprocess.PIPE) as held:
                r = run(["--journal", "j", 13, 2], w.path)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn("Journal j", r.stderr)
                refused += 1
            p = held.process
            while p.poll() is None:
                r = run(["--journal", "j", 13, 2], w.path)
                if p.poll() is not None:
                    break
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn("Journal j", r.stderr)
                refused += 1
            out, err = held.finish()
            self.assertEqual(p.returncode, 0, err)
            self.assertGreater(refused, 0)
            self.assertEqual(w.read(RESULT % (19, 1)), WANT[19, 1])
            self.assertFalse(os.path.exists(w.at(RESULT % (13, 2))))


class Tampering(unittest.TestCase):
    def test_tampered_journal_or_result_file_is_refused(self):
        def flip_byte(result, journal):
            return result[:5] + bytes([result[5] ^ 1]) + result[6:], journal

        def same_length_line(result, journal):
            line = result.splitlines(keepends=True)[0]
            changed = line.replace(b"w = ", b"w =  ", 1).replace(b", c", b",c", 1)
            assert len(changed) == len(line) and changed != line
            return result.replace(line, changed, 1), journal

        def prefix_field(edit):
            def change(result, journal):
                lines = journal.splitlines(keepends=True)
                i = next(n for n, l in enumerate(lines) if l.startswith(b"prefix "))
                items, length, count, digest = map(int, lines[i].split()[1:])
                lines[i] = b"prefix %d %d %d %d\n" % edit(items, length, count, digest, result)
                return result, with_checksum(b"".join(lines))
            return change

        def inserted(entry):
            def change(result, journal):
                at = journal.rindex(b"checksum ")
                return result, with_checksum(journal[:at] + entry + journal[at:])
            return change

        cases = [
            ("a flipped byte in the kept prefix", flip_byte, "Result file"),
            ("a line replaced by one of the same length", same_length_line, "Result file"),
            ("a prefix beyond the plan", prefix_field(lambda i, l, c, d, r: (i + 1, l, c, d)), "Journal j"),
            ("a length in mid-line, its digest made to fit",
             prefix_field(lambda i, l, c, d, r: (i, l - 5, c, fnv(r[:l - 5]))), "Result file"),
            ("a length beyond its lines", prefix_field(lambda i, l, c, d, r: (i, l, c + 3, d)), "Journal j"),
            ("a forged record of a task before the prefix",
             inserted(b"done 0 1\nline 1 w = -1, c = 40, r = 2 : [13,15,16]\n"), "Journal j"),
            ("a forged record beyond the plan",
             inserted(b"done 100000 1\nline 0 w = 1, c = 40, r = 2 : [13,15,16]\n"), "Journal j"),
            ("statistics beyond the genus bound", inserted(b"stats 81 1 0 0 0 0\n"), "Journal j"),
            ("a checksum that does not fit", lambda r, j: (r, j.replace(b"children ", b"children 1")),
             "Journal j"),
        ]
        with Workdir("safety_") as w:
            args = ["--journal", "j", "--stats", "s.csv", 13, 1]
            self.assertEqual(run(args, w.path).returncode, 0)
            result, journal, stats = w.read(RESULT % (13, 1)), w.read("j"), w.read("s.csv")
            self.assertEqual(result, WANT[13, 1])
            for name, tamper, named in cases:
                with self.subTest(name):
                    bad_result, bad_journal = tamper(result, journal)
                    self.assertTrue(bad_result != result or bad_journal != journal)
                    for path, content in ((RESULT % (13, 1), bad_result), ("j", bad_journal)):
                        with open(w.at(path), "wb") as f:
                            f.write(content)
                    before = snapshot(w)
                    r = run(args, w.path)
                    self.assertEqual(r.returncode, 2, r.stderr)
                    self.assertEqual(r.stdout, "", "refused before the banner")
                    self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)
                    self.assertIn(named, r.stderr)
                    self.assertEqual(snapshot(w), before)
            # Put back as they were, the files resume.
            for path, content in ((RESULT % (13, 1), result), ("j", journal)):
                with open(w.at(path), "wb") as f:
                    f.write(content)
            self.assertEqual(run(args, w.path).returncode, 0)
            self.assertEqual((w.read(RESULT % (13, 1)), w.read("s.csv")), (result, stats))


    def test_records_of_a_journal_without_statistics_are_checked(self):
        # Runs stopped part way keep tasks done ahead of their prefix and tasks
        # cut short, each with its children; each edit keeps the checksum right.
        def first_record(lines):
            heads = (b"done ", b"partial ", b"end\n", b"checksum ", b"cell ")
            start = next(i for i, l in enumerate(lines) if l.startswith((b"done ", b"partial ")))
            return start, next(i for i in range(start + 1, len(lines)) if lines[i].startswith(heads))

        def dropped(lines):
            start, end = first_record(lines)
            return lines[:start] + lines[end:]

        def children_changed(lines):
            start, _ = first_record(lines)
            head = lines[start].split()
            head[-1] = b"%d" % (int(head[-1]) + 1)
            return lines[:start] + [b" ".join(head) + b"\n"] + lines[start + 1:]

        # (arguments, the result files to compare)
        cases = [(["--exhaustive", "-j", 3, "--journal", "j", 19, 1], [(19, 1)]),
                 (["--exhaustive", "-j", 3, "--journal", "j", "--grid", "19..19", "--k", "1..2"], [(19, 1), (19, 2)])]
        for args, results in cases:
            with Workdir("safety_") as w:
                r = run(args, w.path, env=harness.signalled_after(40, signal.SIGTERM))
                self.assertEqual(r.returncode, -signal.SIGTERM, r.stderr)
                journal = w.read("j")
                for edit in (dropped, children_changed):
                    with self.subTest(args=args, edit=edit.__name__):
                        edited = with_checksum(b"".join(edit(journal.splitlines(keepends=True))))
                        with open(w.at("j"), "wb") as f:
                            f.write(edited)
                        before = snapshot(w)
                        r = run(args, w.path)
                        self.assertEqual(r.returncode, 2, r.stderr)
                        self.assertEqual(r.stdout, "")
                        self.assertIn("the children of its records do not add up", r.stderr)
                        self.assertEqual(snapshot(w), before)
                with open(w.at("j"), "wb") as f:
                    f.write(journal)
                self.assertEqual(run(args, w.path).returncode, 0)
                for mk in results:
                    self.assertEqual(w.read(RESULT % mk), WANT[mk], mk)


class FailingRuns(unittest.TestCase):
    def test_refused_runs_leave_every_file_as_it_was(self):
        with Workdir("safety_") as w:
            self.assertEqual(run(["--journal", "other", 13, 2], w.path).returncode, 0)
            other_journal = w.read("other")

        def fifo(w):
            os.mkfifo(w.at("fifo"))

        def directory(w):
            os.mkdir(w.at("adir"))

        def directory_x(w):
            os.mkdir(w.at("x"))

        def junk_journal(w):
            with open(w.at("j"), "wb") as f:
                f.write(b"junk\n")

        def foreign_journal(w):
            with open(w.at("j"), "wb") as f:
                f.write(other_journal)

        def dangling(name):
            def make(w):
                if os.path.exists(w.at(name)):
                    os.remove(w.at(name))
                os.symlink("nowhere", w.at(name))
            return make

        # Devices of their own (null, zero, full) in the work directory: a
        # faulty program would replace the device node it was given.
        def device(name, minor):
            def make(w):
                try:
                    os.mknod(w.at(name), 0o666 | stat.S_IFCHR, os.makedev(1, minor))
                except PermissionError:
                    raise unittest.SkipTest("no right to make a device node here")
            return make

        def next_copy_a_directory(w):
            os.mkdir(w.at("jj.new"))

        def no_result_directory(w):
            shutil.rmtree(w.at("output"))

        def other_result_file(w):
            with open(w.at(RESULT % (13, 2)), "wb") as f:
                f.write(b"earlier 13 2\n")

        held = []

        def stats_held(w):
            f = open(w.at("s.csv"), "rb")
            fcntl.flock(f, fcntl.LOCK_EX)
            held.append(f)

        S = ["--stats", "s.csv"]
        # (arguments, set-up, status, what the one line on standard error says)
        cases = [
            (["--journal", "missing/j"] + S, None, 2, "Cannot write journal missing/j"),
            (["--journal", "j"] + S, junk_journal, 2, "Journal j is damaged"),
            (["--journal", "j"] + S, foreign_journal, 2, "belongs to the run of m = 13, k = 2, not of m = 13, k = 1"),
            (["--journal", "output/wilf_13_1"] + S, None, 2, "is the result file"),
            (["--journal", "./output/../output/wilf_13_1"] + S, None, 2, "is the result file"),
            (["--stats", "output/wilf_13_1"], None, 2, "is the result file"),
            (["--journal", "s.csv"] + S, None, 2, "is the journal"),
            (["--journal", "x/../j", "--stats", "j"], directory_x, 2, "is the journal"),
            (["--journal", "j", "--stats", "j.new"], None, 2, "is the journal's next copy"),
            (["--journal", ""] + S, None, 255, "--journal needs a file name"),
            (["--stats", ""], None, 255, "--stats needs a file name"),
            (["--stats", "fifo"], fifo, 2, "FIFO"),
            (["--journal", "fifo"] + S, fifo, 2, "FIFO"),
            (["--stats", "adir"], directory, 2, "Cannot open statistics file adir"),
            (["--journal", "adir"] + S, directory, 2, "Cannot write journal adir"),
            (["-j", "x"] + S, None, 255, "-j needs a number"),
            (S, stats_held, 2, "Statistics file s.csv is being written by another run"),
            # Symbolic links that lead nowhere, devices and names no file
            # system takes, refused before any file is touched.
            (["--journal", "dl"] + S, dangling("dl"), 2, "Cannot write journal dl: it is a symbolic link to nowhere"),
            (["--stats", "dl"], dangling("dl"), 2, "Cannot open statistics file dl: it is a symbolic link"),
            (S, dangling(RESULT % (13, 1)), 2, "Cannot open result file output/wilf_13_1: it is a symbolic link"),
            (["--journal", "null"] + S, device("null", 3), 2, "Cannot write journal null: it is a device"),
            (["--journal", "zero"] + S, device("zero", 5), 2, "Cannot write journal zero: it is a device"),
            (["--stats", "full"], device("full", 7), 2, "Cannot open statistics file full: it is a device"),
            (["--journal", "jj"] + S, next_copy_a_directory, 2, "Cannot write journal's next copy jj.new: Is a directory"),
            (["--journal", "j" * 252] + S, None, 2, "next copy " + "j" * 252 + ".new: File name too long"),
            (["--plan-tasks", "fifo"], fifo, 2, "FIFO"),
            (["--plan-tasks", "s.csv"], stats_held, 2, "Plan listing s.csv is being written by another run"),
            # Grids: every result file is checked before the first is written.
            (["--grid", "13..13", "--journal", "jj"], next_copy_a_directory, 2, "jj.new: Is a directory"),
            (["--grid", "13..13", "--stats", RESULT % (13, 2)], other_result_file, 2,
             "The statistics file output/wilf_13_2 is the result file output/wilf_13_2"),
            (["--grid", "13..13"] + S, no_result_directory, 2, "the directory output must exist"),
            # A regular file that takes no write at an offset, found before the result file is touched.
            (["--stats", "/proc/version"], None, 2, "Cannot open statistics file /proc/version: Illegal seek"),
            # A plan listing takes the place of an earlier listing only.
            (["--plan-tasks", RESULT % (13, 1)], None, 2, "it is the result file of m = 13, k = 1"),
            (["--plan-tasks", RESULT % (13, 1), "--grid", "12..13"], None, 2, "it is the result file of m = 13, k = 1"),
            (["--plan-tasks", "j"], foreign_journal, 2, "Cannot write plan tasks j: it holds a journal"),
            (["--plan-tasks", "s.csv"], None, 2, "it holds something other than a plan listing"),
            # Options that would be ignored, and file names that are options.
            (["--estimate", "--journal", "j"], None, 2, "so it takes no --journal"),
            (["--estimate", "--stats", "s.csv"], None, 2, "so it takes no --stats"),
            (["--seed", 1], None, 2, "--seed sets the estimate's random numbers and goes with --estimate"),
            (["--stats", "-j"], None, 255, "--stats needs a file name, not -j; a file whose name starts with - "
                                           "is given as --stats=-j"),
            (["--journal", "--stats", "s.csv"], None, 255, "--journal needs a file name, not --stats"),
        ]
        for args, prepare, status, message in cases:
            with self.subTest(args=args), Workdir("safety_") as w:
                with open(w.at(RESULT % (13, 1)), "wb") as f:
                    f.write(b"earlier\n")
                with open(w.at("s.csv"), "wb") as f:
                    f.write(b"old stats\n")
                if prepare:
                    prepare(w)
                before = snapshot(w)
                # A refusal comes at once: a run that spins over a file
                # would not end.
                r = run(args + ([] if "--grid" in args else [13, 1]), w.path, timeout=20)
                for f in held:
                    f.close()
                held.clear()
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertEqual(r.stdout, "", "refused before the banner")
                self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)
                self.assertIn(message, r.stderr)
                self.assertEqual(snapshot(w), before)

    def test_a_grid_whose_result_file_fails_ends(self):
        # A result file that takes no write (/dev/full) fails the grid with
        # status 2, whatever else it keeps, instead of waiting for the cell.
        for extra in ([], ["-j", 2], ["--stats", "s.csv"], ["--journal", "j"]):
            with self.subTest(extra=extra), Workdir("safety_") as w:
                os.symlink("/dev/full", w.at(RESULT % (13, 1)))
                r = run(extra + ["--grid", "13..13", "--k", "1..1"], w.path, timeout=60)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertEqual(r.stdout, "")
                self.assertEqual(r.stderr, "Cannot write result file output/wilf_13_1: No space left on device\n")
                self.assertEqual(os.readlink(w.at(RESULT % (13, 1))), "/dev/full")

    def test_a_file_option_takes_a_name_starting_with_a_dash_when_joined(self):
        with Workdir("safety_") as w:
            r = run(["--stats=-j", 13, 1], w.path)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertTrue(w.read("-j").startswith(b"genus,"))

    def test_a_read_only_folder_is_said_to_be_read_only(self):
        # A private mount namespace makes a read-only copy of the work
        # directory; without the right to make one, there is nothing to test.
        with Workdir("safety_") as w:
            with open(w.at(RESULT % (13, 1)), "wb") as f:
                f.write(b"earlier\n")
            probe = subprocess.run(["unshare", "-m", "true"], capture_output=True)
            if probe.returncode != 0:
                self.skipTest("no private mount namespace here")
            before = snapshot(w)
            # (arguments, what the one line says)
            cases = [
                ([13, 1], "Cannot open result file output/wilf_13_1: Read-only file system (it is on a file "
                          "system mounted read-only)"),
                ([13, 2], "Cannot open result file output/wilf_13_2: Read-only file system (the directory output "
                          "exists, on a file system mounted read-only)"),
            ]
            for args, message in cases:
                with self.subTest(args=args):
                    script = ("mount --bind {0} {0} && mount -o remount,bind,ro {0} && cd {0} && exec {1}"
                              .format(w.path, " ".join(command(BUILD, args))))
                    r = subprocess.run(["unshare", "-m", "sh", "-c", script], capture_output=True, text=True,
                                       timeout=20)
                    self.assertEqual(r.returncode, 2, r.stderr)
                    self.assertEqual(r.stdout, "")
                    self.assertEqual(r.stderr.splitlines(), [message])
            self.assertEqual(snapshot(w), before)

    def test_more_threads_than_the_machine_gives_are_capped(self):
        for threads in (65536, 100000):
            with self.subTest(threads=threads), Workdir("safety_") as w:
                r = run(["-j", threads, 13, 1], w.path)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)
                self.assertIn("-j %d is more threads than this machine can run" % threads, r.stderr)
                self.assertEqual(w.read(RESULT % (13, 1)), WANT[13, 1])


def closed_stdout():
    os.close(1)


class StandardOutput(unittest.TestCase):
    def test_failures_on_standard_output_fail_the_run(self):
        banner = ("Testing Wilf's conjecture for numerical semigroups of genus <= 80"
                  " which are sons of O_{13}\\{14}.\n")

        # Room for the banner and no more: the time line fails (the result
        # file, one short line, fits too).
        def banner_only():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (len(banner), len(banner)))

        # (arguments, where standard output goes, the result files left:
        # True for the finished run's file, "prefixes" for files that are
        # each a prefix of its whole file, None for none)
        cases = [
            ([13, 1], "full", None),
            ([13, 1], "closed", None),
            ([13, 1], "time line", True),
            (["--journal", "j", 13, 1], "full", None),
            (["--estimate", 100, "--seed", 1, 13, 1], "full", None),
            # A grid is one run: the files of (m, k) begun with the first stay.
            (["--grid", "13..13"], "full", "prefixes"),
            (["--grid", "13..13"], "closed", "prefixes"),
        ]
        for args, target, left in cases:
            with self.subTest(args=args, stdout=target), Workdir("safety_") as w:
                if target == "full":
                    with open("/dev/full", "w") as out:
                        r = run(args, w.path, stdout=out)
                elif target == "closed":
                    r = run(args, w.path, stdout=None, preexec_fn=closed_stdout)
                else:
                    with open(w.at("stdout.txt"), "w") as out:
                        r = run(args, w.path, stdout=out, preexec_fn=banner_only)
                    self.assertEqual(w.read("stdout.txt", "r"), banner)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)
                self.assertIn("Cannot write standard output", r.stderr)
                files = sorted(os.listdir(w.at("output")))
                if left is None:
                    self.assertEqual(files, [])
                elif left == "prefixes":
                    self.assertTrue(files)
                    for name in files:
                        m, k = map(int, name[len("wilf_"):].split("_"))
                        if (m, k) not in WANT:
                            WANT[m, k] = self.plain_result(m, k)
                        self.assertTrue(WANT[m, k].startswith(w.read("output/" + name)), name)
                else:
                    # The run done is whole and right.
                    self.assertEqual(len(files), 1, files)
                    m, k = map(int, files[0][len("wilf_"):].split("_"))
                    if (m, k) not in WANT:
                        WANT[m, k] = self.plain_result(m, k)
                    self.assertEqual(w.read("output/" + files[0]), WANT[m, k])

    def plain_result(self, m, k):
        with Workdir("safety_") as w:
            self.assertEqual(run([m, k], w.path).returncode, 0)
            return w.read(RESULT % (m, k))


if __name__ == "__main__":
    harness.main()
