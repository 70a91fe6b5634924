// How many tasks each process of an MPI job holds, and when it is refilled:
// the rule of the MPI executor, which its benchmark follows too.
#pragma once

// Tasks a process holds at once: one per thread and as many more, and six
// besides, since many tasks take a millisecond or less and a refill takes
// about that long to come (with two besides, processes of one thread each
// waited 2-4% of the time).
constexpr int tasks_ahead(int threads) { return 2 * (threads > 1 ? threads : 1) + 6; }

// Tasks go out in batches: another process gets tasks once it holds no
// more than this many, all it lacks in one message, and sends its results
// back at that same point, all in one. So every message, each way, carries
// half of tasks_ahead or more while no process runs dry.
constexpr int refill_at(int most) { return most / 2; }
