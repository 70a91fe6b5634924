#!/usr/bin/env python3
"""Speed-up of the MPI program with P processes of one thread each, beside
this machine's own limit for P, measured the same way: P independent
single-threaded runs at once, against one alone. The ratio of the two is
T(P runs at once) / (P * T(mpirun -np P)), in which the one-run time cancels.

Usage: bench/mpi_bench.py --bin-dir BUILD_DIR [--build 80] [--m 34 --k 3] [--runs 2]
"""
import argparse
import os
import shutil
import subprocess
import tempfile
import time


def best_of(runs, cmd, cwd, copies=1):
    best = float("inf")
    for _ in range(runs):
        t0 = time.monotonic()
        ps = [subprocess.Popen(cmd, cwd=cwd, stdout=subprocess.DEVNULL) for _ in range(copies)]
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
    ap.add_argument("--runs", type=int, default=2)
    a = ap.parse_args()
    single = os.path.join(os.path.abspath(a.bin_dir), "treewalk_%d" % a.build)
    mpi = os.path.join(os.path.abspath(a.bin_dir), "treewalk_mpi_%d" % a.build)
    cores = len(os.sched_getaffinity(0))
    root = ["--allow-run-as-root"] if os.geteuid() == 0 else []
    work = tempfile.mkdtemp(prefix="mpi_bench_")
    for d in ("output", "output2", "output3"):
        os.mkdir(os.path.join(work, d))
    try:
        args = [str(a.m), str(a.k)]
        one = best_of(a.runs, [single] + args, work)
        print("mpi: treewalk_mpi_%d m=%d k=%d, %d processors; one thread %.2f s; best of %d runs each"
              % (a.build, a.m, a.k, cores, one, a.runs))
        print("%10s %8s %14s %10s %14s %7s" % ("processes", "limit", "(P runs, s)", "speed-up",
                                               "(mpirun, s)", "ratio"))
        for p in sorted({2, 4, 8, cores}):
            if p > cores:
                continue
            # Alternating the two, so that a change in the machine's speed
            # (other guests, the clock) falls on both alike.
            job = ["mpirun"] + root + ["-np", str(p), "--bind-to", "none", mpi] + args
            together = run = float("inf")
            for _ in range(a.runs):
                together = min(together, best_of(1, [single] + args, work, copies=p))
                run = min(run, best_of(1, job, work))
            print("%10d %8.2f %14.2f %10.2f %14.2f %7.2f" % (p, p * one / together, together, one / run,
                                                            run, together / (p * run)), flush=True)
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
