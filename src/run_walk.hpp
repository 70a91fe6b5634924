// A run of one start, as the driver asks for it, and the one choice of how
// it runs: the sequential walk, or a plan (plan_run.hpp) on the executor of
// this program (executor.hpp). Every route writes through the run's
// result_file.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "file_lock.hpp"
#include "result_file.hpp"
#include "run_stats.hpp"

class thread_pool;

struct run_request {
  int m, k;
  int threads;          // per process; -j not given: below 0
  std::string journal;  // empty: none
  run_stats *profile;   // filled when given
  bool exhaustive = false;  // the walk that visits every descendant
  result_file *result = nullptr;        // locked, not yet opened
  journal_files *journal_lock = nullptr;  // the journal, locked; null without one
  thread_pool *pool = nullptr;  // the driver's, for a planned run
  double progress = 0;    // seconds between progress lines, 0: none
  bool terminal = false;  // standard error is a terminal: a line refreshed in place
  long workers = 0;  // that the plan is cut for; 0: processes times threads
  // Called once the run is accepted (its journal too), just before the
  // result file is opened; false stops the run there.
  std::function<bool()> announce = {};
  // Set to stop a run with a journal, keeping there what its tasks have done.
  const std::atomic<bool> *stop = nullptr;
  // How often the journal keeps what the running tasks have done (run_work).
  std::chrono::milliseconds checkpoint{0};
  // The driver's fixed point (add_pause); the sequential walk asks it with
  // its reports of children treated, one per 65536 at most.
  std::function<bool(uint64_t tasks_done)> pause = {};
};

struct run_outcome {
  int status;  // 0, or the process status after a reported failure
  uint64_t children, lines;
};

// A plan for MPI, a journal or -j; else the sequential walk. Opens the
// result file; a failure is reported and comes back as the status.
run_outcome run_walk(const run_request &r);
