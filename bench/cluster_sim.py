#!/usr/bin/env python3
"""A grid's planned tasks replayed on P simulated MPI processes of one thread.

One queue over every task of every (m, k) of the grid, largest first. The
first process walks tasks too (it is counted as a worker, as the MPI program
uses it), and it alone hands out every task of the others: each such task
costs its main thread --task-cost seconds (sending the task and taking its
result back), one task after another. Every other process holds up to
--ahead tasks, as the program keeps them, and asks for one more as each
ends. The plans are made before the clock starts: their time is not
simulated. Prints, per P,

    ranks P: efficiency E

with E = total work / (P * makespan).

Task sizes come from the tasks' measured seconds when the task file has them
(--measure, which walks every task here), else from the plan's estimated
children divided by a speed measured on the first task file's --calibrate
start (or given with --speed).

Usage:
  bench/cluster_sim.py --bin-dir build --build 177 --grid 30..40 --ranks 15,100,1000,10000
  bench/cluster_sim.py --tasks FILE --ranks 1,4     # a task file made with --plan-tasks
"""
import argparse
import heapq
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from harness import Workdir, program, use_bin_dir  # noqa: E402

# Rank 0's cost per task handed to another process, tasks and results going
# in batches of up to eight, measured by `mpirun -np 15 build/bench/task_cost_bench`
# with every core of this machine running a process (7.1e-7 s with batches of
# up to four).
MEASURED_TASK_COST = 4.2e-7

# Where the plan's estimates meet walks small enough to time here.
CALIBRATION = {80: (30, 2), 100: (26, 2), 177: (33, 2)}


def plan_tasks_for(workers):
    """The tasks a plan asks for on this many workers, as the program decides."""
    w = 16
    while w < workers:
        w *= 2
    return 64 * w


def read_tasks(path):
    """(m, k, index, estimate, seconds or None) per task of a task file."""
    tasks = []
    with open(path) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            v = line.split()
            tasks.append((int(v[0]), int(v[1]), int(v[2]), float(v[3]), float(v[5]) if len(v) > 5 else None))
    return tasks


def dump(build, args, workers, measure, out, threads=None):
    threads = threads or len(os.sched_getaffinity(0))
    cmd = [program(build), "-j", str(threads),
           "--plan-tasks", out, "--workers", str(workers)] + (["--measure"] if measure else []) + args
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
    return read_tasks(out)


def sizes_of(tasks, speed):
    if all(t[4] is not None for t in tasks):
        return [t[4] for t in tasks]
    if speed is None:
        raise SystemExit("task sizes need measured seconds or a speed (--speed, or --bin-dir to measure it)")
    return [t[3] / speed for t in tasks]


def simulate(sizes, ranks, task_cost, ahead):
    """Makespan of the tasks, largest first, on `ranks` processes."""
    queue = sorted(sizes, reverse=True)
    nxt = 0
    dispatcher_free = 0.0
    held = [[] for _ in range(ranks)]   # per rank: arrival times of the tasks it holds, in order
    sizes_held = [[] for _ in range(ranks)]
    free = [0.0] * ranks                # when each rank's thread is next free
    events = []                         # (time a task ends, rank)

    def hand_out(rank, at):
        nonlocal nxt, dispatcher_free
        if nxt >= len(queue):
            return
        if rank == 0:
            arrival = at
        else:
            dispatcher_free = max(dispatcher_free, at) + task_cost
            arrival = dispatcher_free
        held[rank].append(arrival)
        sizes_held[rank].append(queue[nxt])
        nxt += 1

    def start_next(rank):
        if held[rank]:
            begin = max(free[rank], held[rank].pop(0))
            free[rank] = begin + sizes_held[rank].pop(0)
            heapq.heappush(events, (free[rank], rank))

    # As the program does: every process a few tasks ahead, in rank order.
    for r in range(ranks):
        for _ in range(ahead):
            hand_out(r, 0.0)
        start_next(r)
    makespan = 0.0
    while events:
        t, r = heapq.heappop(events)
        makespan = max(makespan, t)
        hand_out(r, t)  # its result back, the next task out
        start_next(r)
    return makespan


def efficiency(sizes, ranks, task_cost, ahead):
    total = sum(sizes)
    return total / (ranks * simulate(sizes, ranks, task_cost, ahead)) if total > 0 else 1.0


def measure_speed(build, work):
    """Estimated children per second walked, on a start small enough to walk here
    on every core at once."""
    m, k = CALIBRATION[build]
    tasks = dump(build, [str(m), str(k)], 1, True, os.path.join(work, "calibration.txt"))
    return sum(t[3] for t in tasks) / sum(t[4] for t in tasks)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin-dir")
    ap.add_argument("--build", type=int, choices=(80, 100, 177), default=177)
    ap.add_argument("--grid", default="30..40", help="M1..M2")
    ap.add_argument("--ranks", default="15,100,1000,10000")
    ap.add_argument("--tasks", help="a task file (--plan-tasks) used for every P, in place of planning here")
    ap.add_argument("--measure", action="store_true", help="walk every task here and use its seconds")
    ap.add_argument("--speed", type=float, help="estimated children per second (default: measured)")
    ap.add_argument("--task-cost", type=float, default=MEASURED_TASK_COST)
    ap.add_argument("--ahead", type=int, default=8, help="tasks each process holds (the program's, at -j 1)")
    ap.add_argument("--most-workers", type=int, default=1 << 62,
                    help="plan for at most this many workers (planning for more takes long here)")
    a = ap.parse_args()
    ranks = [int(p) for p in a.ranks.split(",")]
    with Workdir("cluster_sim_", dirs=()) as work:
        run(a, ranks, work.path)


def run(a, ranks, work):
    speed = a.speed
    if a.tasks:
        plans = {p: read_tasks(a.tasks) for p in ranks}
        source = a.tasks
    else:
        if not a.bin_dir:
            raise SystemExit("--bin-dir or --tasks is needed")
        use_bin_dir(a.bin_dir)
        if speed is None and not a.measure:
            speed = measure_speed(a.build, work)
        plans, by_size = {}, {}
        for p in ranks:
            w = min(p, a.most_workers)
            asked = plan_tasks_for(w)
            if asked not in by_size:
                by_size[asked] = dump(a.build, ["--grid", a.grid], w, a.measure,
                                      os.path.join(work, "tasks_%d.txt" % asked))
            plans[p] = by_size[asked]
        source = "treewalk_%d --grid %s" % (a.build, a.grid)
    print("# %s; sizes from %s; task cost %.3g s on rank 0, which is counted as a worker; %d ahead" %
          (source, "measured walks" if a.measure or a.tasks and plans[ranks[0]][0][4] is not None
           else "estimates at %.4g children/s" % speed, a.task_cost, a.ahead))
    for p in ranks:
        sizes = sizes_of(plans[p], speed)
        print("# P = %d: %d tasks (plan for %d workers), %.4g s of work, largest %.3g s" %
              (p, len(sizes), min(p, a.most_workers), sum(sizes), max(sizes)))
        print("ranks %d: efficiency %.4f" % (p, efficiency(sizes, p, a.task_cost, a.ahead)), flush=True)


if __name__ == "__main__":
    main()
