#!/usr/bin/env python3
"""Planned runs against the plain walk on the same threads: the speed of
-j N --journal over plain -j N, of a grid over the plain runs of its (m, k)
one after another, and of mpirun -np P -j T over -np P*T -j 1; and, with
--against OTHER_BUILD_DIR, -j N of these programs over -j N of others (an
earlier commit's, say). Each pair of commands runs alternately, A B A B ...,
and the medians are compared; a ratio is T(first) / T(second), so 1 means as
fast. The stops section gives the processor time that two stops by a
signal and two resumptions cost a run with a journal.

Usage: bench/planned_bench.py --bin-dir BUILD_DIR [--rounds 5] [--only journal,grid,mpi,threads,stops]
                              [--against OTHER_BUILD_DIR] [--threads 1,4]
"""
import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import harness  # noqa: E402
from harness import Workdir, mpirun, program  # noqa: E402

WORK = None
ROUNDS = 5
AGAINST = None
THREADS = None


def seconds(cmds):
    """Wall-clock time of the commands run one after another."""
    t0 = time.monotonic()
    for cmd in cmds:
        for f in ("J",):
            p = os.path.join(WORK, f)
            if os.path.exists(p):
                os.remove(p)
        r = subprocess.run(cmd, cwd=WORK, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if r.returncode != 0:
            raise SystemExit("failed (%d): %s\n%s" % (r.returncode, " ".join(cmd), r.stderr.decode()))
    return time.monotonic() - t0


def compare(label, plain, planned):
    a, b = [], []
    for _ in range(ROUNDS):
        a.append(seconds(plain))
        b.append(seconds(planned))
    ma, mb = statistics.median(a), statistics.median(b)
    print("%-44s %9.3f %9.3f %7.2f" % (label, ma, mb, ma / mb), flush=True)
    return ma / mb


# Under a second, and 1 to 6 s for the skipping walk on one thread.
WORKLOADS = ((100, 19, 1), (80, 21, 1), (80, 24, 1), (100, 22, 1), (177, 16, 1))


# 5 to 60 s on this machine for the -j N given (the 80 build's skipping walks
# all take under a second).
THREAD_WORKLOADS = {
    1: ((177, ["38", "1"]), (80, ["--exhaustive", "24", "1"]), (100, ["48", "1"])),
    4: ((177, ["46", "1"]), (80, ["--exhaustive", "27", "1"]), (100, ["--exhaustive", "23", "1"])),
}


def threads_section(cores):
    if not AGAINST:
        print("\nthreads: no --against build directory")
        return
    print("\n-j N of %s against -j N of these (median s of %d alternating runs)" % (AGAINST, ROUNDS))
    print("%-44s %9s %9s %7s" % ("workload", "other", "these", "ratio"))
    for n in THREADS or sorted({1, 4, cores}):
        for build, args in THREAD_WORKLOADS.get(n, THREAD_WORKLOADS[4]):
            name = "treewalk_%d" % build
            compare("%s -j %d %s" % (name, n, " ".join(args)), [[os.path.join(AGAINST, name), "-j", str(n)] + args],
                    [[program(build), "-j", str(n)] + args])


def journal_section(cores):
    print("\n-j N --journal J against -j N (median s of %d alternating runs)" % ROUNDS)
    print("%-44s %9s %9s %7s" % ("workload", "plain", "journal", "ratio"))
    for build, m, k in WORKLOADS:
        for n in sorted({1, 4, cores}):
            exe = program(build)
            args = [str(m), str(k)]
            compare("treewalk_%d -j %d %d %d" % (build, n, m, k), [[exe, "-j", str(n)] + args],
                    [[exe, "-j", str(n), "--journal", "J"] + args])


def grid_section(cores):
    print("\n--grid M1..M2 -j N against the plain -j N runs of its (m, k) one after another")
    print("%-44s %9s %9s %7s" % ("workload", "plain", "grid", "ratio"))
    build, low, high = 80, 19, 21
    exe = program(build)
    for n in sorted({1, 4, cores}):
        runs = [[exe, "-j", str(n), str(m), str(k)] for m in range(low, high + 1) for k in range(1, m)]
        compare("treewalk_%d -j %d --grid %d..%d" % (build, n, low, high), runs,
                [[exe, "-j", str(n), "--grid", "%d..%d" % (low, high)]])


def mpi_section(cores):
    if not harness.has_mpirun():
        print("\nmpi: no mpirun")
        return
    print("\nmpirun -np P -j T against mpirun -np P*T -j 1, on this machine")
    print("%-44s %9s %9s %7s" % ("workload", "-j 1", "-j T", "ratio"))
    for build, m, k in ((100, 26, 2),):
        exe = program(build, mpi=True)
        for p, t in ((4, 4), (2, cores // 2), (3, cores // 3)):
            if p * t > cores + 1 or t < 2:
                continue
            job = lambda procs, threads: mpirun(procs) + ["--bind-to", "none", exe, "-j", str(threads), str(m), str(k)]
            compare("treewalk_mpi_%d %d %d: -np %d -j %d" % (build, m, k, p, t), [job(p * t, 1)], [job(p, t)])


STOP_WORKLOADS = ((100, ["--exhaustive", "23", "1"]), (80, ["--exhaustive", "--grid", "4..24"]), (177, ["40", "1"]))


def processor_seconds(cmd, stop_after=None, sig=signal.SIGTERM, env=None):
    """User and system time of one run, stopped by sig after stop_after seconds."""
    p = subprocess.Popen(cmd, cwd=WORK, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if stop_after is not None:
        try:
            p.wait(timeout=stop_after)
        except subprocess.TimeoutExpired:
            p.send_signal(sig)
    _, status, usage = os.wait4(p.pid, 0)
    p.returncode = status
    return usage.ru_utime + usage.ru_stime


def clean(names):
    for name in names:
        path = os.path.join(WORK, name)
        if os.path.isdir(path):
            shutil.rmtree(path)
            os.makedirs(path)
        elif os.path.exists(path):
            os.remove(path)


def stops_section(cores):
    """What two stops cost: a run with a journal stopped at 30% of the time
    an undisturbed one takes, resumed, stopped again at 30% and resumed to its
    end, against the undisturbed run (processor seconds, medians); the
    stopped runs checkpoint every sixtieth of the undisturbed run's time."""
    print("\nprocessor time of two stops at 30%% and two resumptions over one undisturbed run (medians of %d)"
          % ROUNDS)
    print("%-44s %9s %9s %7s" % ("workload", "whole", "stopped", "ratio"))
    n = min(4, cores)
    # Small tasks, a grid of small tasks, and the 177 build's long ones.
    for build, args in STOP_WORKLOADS:
        cmd = [program(build), "-j", str(n), "--journal", "J", "--stats", "S"] + args
        files = ["J", "S", "output", "output2", "output3"]
        for sig, name in ((signal.SIGTERM, "SIGTERM"), (signal.SIGKILL, "SIGKILL")):
            whole, stopped = [], []
            for _ in range(ROUNDS):
                clean(files)
                t0 = time.monotonic()
                whole.append(processor_seconds(cmd))
                wall = time.monotonic() - t0
                clean(files)
                # Checkpoints as often, for this run's length, as the program's
                # minute is for tasks of an hour (its grids' cells).
                env = dict(os.environ, TREEWALK_CHECKPOINT_SECONDS="%.3f" % max(0.2, wall / 60))
                stopped.append(processor_seconds(cmd, 0.3 * wall, sig, env) +
                               processor_seconds(cmd, 0.3 * wall, sig, env) + processor_seconds(cmd, env=env))
            a, b = statistics.median(whole), statistics.median(stopped)
            print("%-44s %9.2f %9.2f %7.3f" % ("treewalk_%d -j %d %s, %s" % (build, n, " ".join(args), name), a, b,
                                              b / a), flush=True)


def main():
    global WORK, ROUNDS, AGAINST, THREADS
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin-dir", required=True)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--only", default="journal,grid,mpi")
    ap.add_argument("--workload", help="one journal workload, BUILD,M,K")
    ap.add_argument("--against", help="the build directory of the programs the threads section compares with")
    ap.add_argument("--threads", help="the -j values of the threads section, N1,N2,... (default 1, 4, all)")
    a = ap.parse_args()
    AGAINST = os.path.abspath(a.against) if a.against else None
    THREADS = [int(n) for n in a.threads.split(",")] if a.threads else None
    if a.workload:
        global WORKLOADS
        WORKLOADS = (tuple(map(int, a.workload.split(","))),)
    harness.use_bin_dir(a.bin_dir)
    ROUNDS = a.rounds
    cores = len(os.sched_getaffinity(0))
    work = Workdir("planned_bench_")
    WORK = work.path
    print("planned runs: %d processors" % cores)
    try:
        sections = {"journal": journal_section, "grid": grid_section, "mpi": mpi_section,
                    "threads": threads_section, "stops": stops_section}
        for name in a.only.split(","):
            sections[name](cores)
    finally:
        work.close()


if __name__ == "__main__":
    main()
