#!/usr/bin/env python3
"""A grid's planned tasks replayed on P simulated MPI processes of one thread.

Every task costs the seconds it took when walked alone here
(`--plan-tasks FILE --measure`), not its estimate: the plans' estimates of a
task are off by up to thousands of times, and children per second differ
some 70 times between the tasks of one grid (the 177 grid: 9.4e4 to 6.8e6).

As the grid runs them: the (m, k) largest first by their tasks' estimates,
each one's tasks in the plan's order. The first process walks tasks too (it
is counted as a worker) and it alone hands out every task of the others:
each such task costs its main thread --task-cost seconds, one after another.
Every other process holds up to --ahead tasks and asks for one more as each
ends. Once nothing is left to hand out, a process that would wait gets a
part of a running walk, as the program's processes do: modelled as half of
what is left of the walk that would end last, arriving --part-latency
seconds later (an ideal split: the program hands out the bottom of a stack,
whose size it does not know). `--whole-tasks` leaves parts out. An (m, k)
estimated at 2^21 children or fewer is one task, as in the grid; the others'
tasks go out once their plans are made, one after another in the grid's
order on --planners threads of the first process, at the processor seconds
the listing gives; --planners 0 has every plan made before the clock, as in
a job whose journal a `--plan-only` run filled. The first estimates of every
(m, k) are left out. Prints, per P,

    ranks P: efficiency E

with E = total work / (P * makespan).

Usage:
  bench/cluster_sim.py --bin-dir build --build 177 --grid 4..88 --ranks 1000,10000 [--keep DIR]
  bench/cluster_sim.py --tasks FILE --ranks 1,4     # a task file made with --plan-tasks --measure

With --keep DIR the measured task files stay in DIR, and a later run with
the same DIR, build, grid and plans replays them instead of walking again.
"""
import argparse
import heapq
import os
import re
import shutil
import subprocess
import sys
from collections import OrderedDict

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from harness import Workdir, program, use_bin_dir  # noqa: E402

# Rank 0's cost per task handed to another process, tasks and results going
# in batches of up to eight, measured by `mpirun -np 15 build/bench/task_cost_bench`
# with every core of this machine running a process (7.1e-7 s with batches of
# up to four).
MEASURED_TASK_COST = 4.2e-7

# As the grid: an (m, k) estimated at this many children or fewer is one
# task, and is not planned.
SMALLEST_PLANNED = 1 << 21

# A part's way from the process that splits its walk, through the first
# process, to the one that waits: three messages and the wait for the
# walk's next piece (64 nodes), taken generously for a cluster's network.
PART_LATENCY = 1e-4


def plan_tasks_for(workers):
    """The tasks a plan asks for on this many workers, as the program decides."""
    w = 16
    while w < workers:
        w *= 2
    return 64 * w


PLANNED = re.compile(r"^# start (\d+) (\d+): .* planned in \S+ s \((\S+) s of processor time\)")


def read_tasks(path):
    """The tasks of a measured task file, [(m, k, estimate, seconds)], the
    workers its plans were cut for, and each start's processor seconds of
    planning, {(m, k): seconds} (empty for a file that lacks them)."""
    tasks, planning, workers = [], {}, None
    with open(path) as f:
        for line in f:
            planned = PLANNED.match(line)
            if planned:
                planning[int(planned.group(1)), int(planned.group(2))] = float(planned.group(3))
            elif line.startswith("# tasks of the plans for "):
                workers = int(line.split()[6])
            if line.startswith("#") or not line.strip():
                continue
            v = line.split()
            if len(v) < 6:
                raise SystemExit("%s has no measured seconds: make it with --plan-tasks FILE --measure" % path)
            tasks.append((int(v[0]), int(v[1]), float(v[3]), float(v[5])))
    return tasks, workers, planning


def in_grid_order(tasks, planning, planners, copies=1):
    """Task seconds as the grid hands them out, and when each one's plan is
    ready: the (m, k) by their tasks' estimates, largest first, each one's
    tasks in the plan's order, planned in that order by `planners` threads
    (none: every plan made before the clock starts), or one task if small;
    with copies > 1, each (m, k) that many times."""
    cells = OrderedDict()
    for m, k, estimate, seconds in tasks:
        cells.setdefault((m, k), []).append((estimate, seconds))
    order = sorted(cells, key=lambda mk: -sum(e for e, _ in cells[mk]))
    sizes, ready = [], []
    threads = [0.0] * planners
    for mk in order:
        cell = [s for _, s in cells[mk]]
        planned = sum(e for e, _ in cells[mk]) > SMALLEST_PLANNED
        if not planned:
            cell = [sum(cell)]
        for _ in range(copies):
            at = 0.0
            if planners and planned:
                # The next plan on the thread free first.
                at = heapq.heappop(threads) + planning.get(mk, 0.0)
                heapq.heappush(threads, at)
            sizes += cell
            ready += [at] * len(cell)
    return sizes, ready


def simulate(sizes, ranks, task_cost, ahead, part_latency=None, ready=None):
    """Makespan and parts handed out, the tasks in this order on `ranks`
    processes, none out before its time in `ready`; no parts when
    part_latency is None."""
    nxt = 0
    dispatcher_free = 0.0
    held = [[] for _ in range(ranks)]   # per rank: (arrival, seconds) of the tasks it holds, in order
    start = [0.0] * ranks               # when each rank's walk in progress begins (a part may be on its way)
    end = [0.0] * ranks                 # and ends
    version = [0] * ranks               # its walks so far; tells a stale event from a live one
    busy = [False] * ranks
    events = []                         # (end, rank, version)
    latest = []                         # (-end, rank, version) of walks in progress
    idle = []                           # ranks waiting for a part
    parts = 0

    def hand_out(rank, at):
        nonlocal nxt, dispatcher_free
        if nxt >= len(sizes):
            return
        if ready:
            at = max(at, ready[nxt])
        if rank == 0:
            arrival = at
        else:
            dispatcher_free = max(dispatcher_free, at) + task_cost
            arrival = dispatcher_free
        held[rank].append((arrival, sizes[nxt]))
        nxt += 1

    def run(rank, begin, seconds):
        busy[rank] = True
        start[rank] = begin
        ends_at(rank, begin + seconds)

    def ends_at(rank, t):
        version[rank] += 1
        end[rank] = t
        heapq.heappush(events, (t, rank, version[rank]))
        heapq.heappush(latest, (-t, rank, version[rank]))

    def start_next(rank, at):
        busy[rank] = False
        if held[rank]:
            arrival, seconds = held[rank].pop(0)
            run(rank, max(at, arrival), seconds)

    def split(at):
        """Half of what is left of the walk that ends last, if worth a part:
        when it reaches the process that waits, and its seconds."""
        nonlocal dispatcher_free
        while latest:
            neg_end, owner, v = latest[0]
            if v != version[owner] or not busy[owner]:
                heapq.heappop(latest)
                continue
            # The walk is cut once the wish has reached it, and not before it began.
            cut = max(at + part_latency, start[owner])
            half = (end[owner] - cut) / 2
            if half < 10 * part_latency:  # not worth its way
                return False
            heapq.heappop(latest)
            dispatcher_free = max(dispatcher_free, at) + task_cost
            ends_at(owner, cut + half)
            return max(cut, dispatcher_free), half
        return False

    def feed_idle(at):
        nonlocal parts
        while idle and nxt >= len(sizes):
            got = split(at)
            if not got:
                break
            arrives, half = got
            parts += 1
            run(idle.pop(), arrives, half)

    for r in range(ranks):
        for _ in range(ahead):
            hand_out(r, 0.0)
        start_next(r, 0.0)
    if part_latency is not None:
        # More processes than tasks: some have none from the start.
        idle = [r for r in range(ranks) if not busy[r]][::-1]
        feed_idle(0.0)
    makespan = 0.0
    while events:
        t, r, v = heapq.heappop(events)
        if v != version[r]:
            continue
        makespan = max(makespan, t)
        hand_out(r, t)  # its result back, the next task out
        start_next(r, t)
        if part_latency is not None:
            if not busy[r]:
                idle.append(r)
            feed_idle(t)
    return makespan, parts


def efficiency(sizes, ranks, task_cost, ahead, part_latency=None, ready=None):
    total = sum(sizes)
    if total <= 0:
        return 1.0, 0
    makespan, parts = simulate(sizes, ranks, task_cost, ahead, part_latency, ready)
    return total / (ranks * makespan), parts


def dump(build, args, workers, out, measure=True):
    threads = len(os.sched_getaffinity(0))
    # Written aside and moved in whole: a listing cut short by a stopped run
    # must not be replayed from --keep as if it were the grid.
    part = out + ".part"
    cmd = [program(build), "-j", str(threads), "--plan-tasks", part, "--workers", str(workers)] + args
    subprocess.run(cmd + (["--measure"] if measure else []), check=True, stdout=subprocess.DEVNULL)
    os.replace(part, out)


def plan_of(path):
    """A listing's tasks and estimates, which tell one plan from another."""
    with open(path) as f:
        return [line.split()[:4] for line in f if not line.startswith("#")]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--bin-dir")
    ap.add_argument("--build", type=int, default=177, help="the genus bound of treewalk_<G>")
    ap.add_argument("--grid", default="4..88", help="M1..M2")
    ap.add_argument("--ranks", default="15,1000,10000")
    ap.add_argument("--tasks", help="a measured task file (--plan-tasks --measure) replayed for every P")
    ap.add_argument("--keep", help="a directory to keep the measured task files in, for --tasks")
    ap.add_argument("--workers", type=int,
                    help="plans cut for this many workers for every P, as the program's --workers (default: P)")
    ap.add_argument("--copies", type=int, default=1,
                    help="every (m, k) this many times: a grid that many times the work with the same tasks")
    ap.add_argument("--task-cost", type=float, default=MEASURED_TASK_COST)
    ap.add_argument("--ahead", type=int, default=8, help="tasks each process holds (the program's, at -j 1)")
    ap.add_argument("--part-latency", type=float, default=PART_LATENCY)
    ap.add_argument("--whole-tasks", action="store_true", help="no parts: every task walked whole by one process")
    ap.add_argument("--planners", type=int, default=1,
                    help="threads of the first process that make the plans, one plan each, at the processor "
                         "seconds the listing gives (the program's quarter of its threads, at least one; "
                         "0: every plan made before the clock starts, as after a --plan-only run)")
    a = ap.parse_args()
    ranks = [int(p) for p in a.ranks.split(",")]
    if a.keep:
        os.makedirs(a.keep, exist_ok=True)
        run(a, ranks, a.keep)
    else:
        with Workdir("cluster_sim_", dirs=()) as work:
            run(a, ranks, work.path)


def run(a, ranks, work):
    if a.tasks:
        plans = {p: read_tasks(a.tasks) for p in ranks}
        source = a.tasks
    else:
        if not a.bin_dir:
            raise SystemExit("--bin-dir or --tasks is needed")
        use_bin_dir(a.bin_dir)
        plans, by_size, measured = {}, {}, []
        for p in ranks:
            asked = plan_tasks_for(a.workers or p)
            if asked not in by_size:
                path = os.path.join(work, "tasks_%d_%s_%d.txt" % (a.build, a.grid, asked))
                if not (a.keep and os.path.exists(path)):
                    # Most plans of a grid are alike for every number of
                    # workers: a plan measured already is not walked again.
                    dump(a.build, ["--grid", a.grid], a.workers or p, path, measure=False)
                    same = [m for m in measured if plan_of(m) == plan_of(path)]
                    if same:
                        shutil.copyfile(same[0], path)
                    else:
                        dump(a.build, ["--grid", a.grid], a.workers or p, path)
                measured.append(path)
                by_size[asked] = read_tasks(path)
            plans[p] = by_size[asked]
        source = "treewalk_%d --grid %s" % (a.build, a.grid)
    latency = None if a.whole_tasks else a.part_latency
    print("# %s%s; measured task seconds; task cost %.3g s on rank 0, which is counted as a worker; %d ahead; %s; "
          "plans %s" %
          (source, " x %d" % a.copies if a.copies > 1 else "", a.task_cost, a.ahead,
           "whole tasks" if latency is None else "parts after %.3g s" % latency,
           "on %d threads of rank 0" % a.planners if a.planners else "made before the clock"))
    for p in ranks:
        tasks, workers, planning = plans[p]
        sizes, ready = in_grid_order(tasks, planning, a.planners, a.copies)
        e, parts = efficiency(sizes, p, a.task_cost, a.ahead, latency, ready)
        work = sum(sizes)
        print("# P = %d: %d tasks (plans for %s workers), %.4g s of work (%.3g s a process), largest %.3g s; "
              "handing out %.3g s; %d parts; the listing's plans %.3g processor-s, the last one needed ready at %.3g s" %
              (p, len(sizes), workers, work, work / p, max(sizes), len(sizes) * a.task_cost, parts,
               sum(planning.values()) * a.copies, max(ready)))
        print("ranks %d: efficiency %.4f" % (p, e), flush=True)


if __name__ == "__main__":
    main()
