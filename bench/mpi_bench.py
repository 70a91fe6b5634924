#!/usr/bin/env python3
"""Speed-up of the MPI program with P processes of one thread each, beside
this machine's own limit for P, measured the same way: P independent
single-threaded runs at once, against one alone. The ratio of the two is
T(P runs at once) / (P * T(mpirun -np P)), in which the one-run time cancels.

Usage: bench/mpi_bench.py --bin-dir BUILD_DIR [--build 80] [--m 31 --k 2 | --grid M1..M2] [--runs 2]
         [--processes 2,4,8,15] [--exhaustive] [--around K]

With --around K, each limit is measured once, with K runs of mpirun before it
and K after, and every run's ratio is printed: this machine's speed can
change by a fifth between one minute and the next, and runs on both sides
of the limit show how far.
"""
import argparse
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from harness import RESULT_DIRS, Workdir, mpirun, program, use_bin_dir  # noqa: E402


def best_of(runs, cmd, cwd, copies=1):
    """Each copy in a folder of its own: runs lock the files they write."""
    best = float("inf")
    for _ in range(runs):
        t0 = time.monotonic()
        ps = [subprocess.Popen(cmd, cwd=os.path.join(cwd, str(c)), stdout=subprocess.DEVNULL)
              for c in range(copies)]
        for p in ps:
            if p.wait() != 0:
                raise SystemExit("failed: %s" % " ".join(cmd))
        best = min(best, time.monotonic() - t0)
    return best


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin-dir", required=True)
    ap.add_argument("--build", type=int, default=80)
    ap.add_argument("--m", type=int, default=31)
    ap.add_argument("--k", type=int, default=2)
    ap.add_argument("--grid", help="a grid M1..M2 in place of m and k")
    ap.add_argument("--runs", type=int, default=2)
    ap.add_argument("--processes", help="the P to measure, comma-separated (default 2, 4, 8 and every processor)")
    ap.add_argument("--exhaustive", action="store_true")
    ap.add_argument("--around", type=int, default=0, help="mpirun runs before and after each limit")
    a = ap.parse_args()
    use_bin_dir(a.bin_dir)
    single, mpi = program(a.build), program(a.build, mpi=True)
    cores = len(os.sched_getaffinity(0))
    scratch = Workdir("mpi_bench_", dirs=())
    work = scratch.path
    for c in range(cores):
        for d in RESULT_DIRS.values():
            os.makedirs(os.path.join(work, str(c), d))
    try:
        args = (["--exhaustive"] if a.exhaustive else []) + (["--grid", a.grid] if a.grid else [str(a.m), str(a.k)])
        # A grid's one-thread time (minutes) is not needed for the ratio.
        one = None if a.grid else best_of(a.runs, [single] + args, work)
        runs = ("%d runs of mpirun before and after each limit" % a.around if a.around
                else "best of %d runs each" % a.runs)
        print("mpi: treewalk_mpi_%d %s, %d processors; one thread %s; %s"
              % (a.build, " ".join(args), cores, "%.2f s" % one if one else "not measured", runs))
        if not a.around:
            print("%10s %8s %14s %10s %14s %7s" % ("processes", "limit", "(P runs, s)", "speed-up",
                                                   "(mpirun, s)", "ratio"))
        chosen = [int(x) for x in a.processes.split(",")] if a.processes else [2, 4, 8, cores]
        for p in sorted(set(chosen)):
            if p > cores:
                continue
            # Alternating the two, so that a change in the machine's speed
            # (other guests, the clock) falls on both alike.
            job = mpirun(p, oversubscribe=False) + ["--bind-to", "none", mpi] + args
            if a.around:
                before = [best_of(1, job, work) for _ in range(a.around)]
                together = best_of(1, [single] + args, work, copies=p)
                after = [best_of(1, job, work) for _ in range(a.around)]
                print("%10d limit %.2f s; mpirun %s" % (p, together, ", ".join(
                    "%.2f s (%s) %.2f" % (t, side, together / (p * t))
                    for side, ts in (("before", before), ("after", after)) for t in ts)), flush=True)
                continue
            together = run = float("inf")
            for _ in range(a.runs):
                together = min(together, best_of(1, [single] + args, work, copies=p))
                run = min(run, best_of(1, job, work))
            limit, speed_up = ("%.2f" % (p * one / together), "%.2f" % (one / run)) if one else ("-", "-")
            print("%10d %8s %14.2f %10s %14.2f %7.2f" % (p, limit, together, speed_up, run, together / (p * run)),
                  flush=True)
    finally:
        scratch.close()


if __name__ == "__main__":
    main()
