// The executors of a run: the sequential walk, the walk on threads, and
// planned runs, the walk below O_m minus m + k cut into tasks (plan.hpp),
// done by this process's threads or by every process of an MPI job, its
// lines written in order into the result file, what is done kept in a
// journal when one is named. All write through the run's result_file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "file_lock.hpp"
#include "result_file.hpp"
#include "run_stats.hpp"

struct run_request {
  int m, k;
  int threads;          // per process; 1 or less: one
  std::string journal;  // empty: none
  run_stats *profile;   // filled when given
  bool exhaustive = false;  // the walk that visits every descendant
  result_file *result = nullptr;        // locked, not yet opened
  journal_files *journal_lock = nullptr;  // the journal, locked; null without one
  double progress = 0;    // seconds between progress lines, 0: none
  bool terminal = false;  // standard error is a terminal: a line refreshed in place
  long workers = 0;  // that the plan is cut for; 0: processes times threads
  // Called once the run is accepted (its journal too), just before the
  // result file is opened; false stops the run there.
  std::function<bool()> announce = {};
};

// The workers a run has: its processes times the threads of each.
long run_workers(int threads);

struct run_outcome {
  int status;  // 0, or the process status after a reported failure
  uint64_t children, lines;
};

// The one choice of executor: a plan for MPI, a journal or -j; else the
// sequential walk (threads < 0).
// Opens the result file; a failure is reported and comes back as the status.
run_outcome run_walk(const run_request &r);

// Whether this program runs every walk as a plan (the MPI programs do).
extern const bool every_run_planned;

// The other processes of an MPI job: do tasks until the first process says
// stop. Returns at once outside MPI.
void serve_tasks(int threads, bool profile, bool exhaustive);

// The first process, when every run is over: lets the others stop.
void stop_serving();

// Estimated children of the walk below O_m minus m + k, for ordering a grid.
double estimated_size(int m, int k, bool exhaustive);
