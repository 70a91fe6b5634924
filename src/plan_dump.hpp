// The tasks of a run's plan written out, for replaying them on simulated
// processes (bench/cluster_sim.py).
#pragma once

#include <string>

#include "file_lock.hpp"
#include "grid_range.hpp"

struct plan_dump_request {
  std::string path;
  grid_range starts;  // one start, or a grid's
  long workers;      // that the plans are made for
  bool measure;      // walk every task and time it
  bool exhaustive;   // the walk that visits every descendant
  locked_file *out;  // `path`, checked and locked, not yet emptied
  class thread_pool *pool;  // the driver's, for the plans' estimates and the measuring walks
};

// Writes one line per task, `m k task estimate` and, when measured,
// `children seconds`, the seconds of one thread walking that task alone.
// Returns the process status, after a line on standard error on failure.
int dump_plan(const plan_dump_request &r);
