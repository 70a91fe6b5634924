// The executors of planned runs: this process's threads sharing one queue
// of tasks (local_executor.cpp), or every process of an MPI job
// (mpi_executor.cpp). A program links one of them.
#pragma once

#include "plan_run.hpp"
#include "thread_pool.hpp"

// Whether this program runs every walk as a plan (the MPI programs do).
extern const bool every_run_planned;

// The workers a run has: its processes times the threads of each.
long run_workers(int threads);

// Runs the work on the pool's threads, and on every other process of an MPI
// job; false after a reported failure, or once stopped (w.stop) with what
// was done given to w.done and saved. An MPI job is not stopped that way.
bool execute(run_work &w, thread_pool &pool);

// The other processes of an MPI job: do tasks on the pool until the first
// process says stop. Returns at once outside MPI.
void serve_tasks(thread_pool &pool, bool profile, bool exhaustive);

// The first process, when every run is over: lets the others stop.
void stop_serving();
