// A whole grid of (m, k) as one planned run: one queue of tasks over every
// (m, k), largest estimated first, each result file written in its walk's
// order, a statistics file with one row per (m, k) complete, and a journal
// from which a killed grid resumes.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "file_lock.hpp"
#include "result_file.hpp"
#include "run_stats.hpp"

struct grid_request {
  int m_from, m_to, k_from, k_to;  // k_to 0: up to m - 1
  int threads;
  class thread_pool *pool;  // the driver's, for the walks and their plans
  long workers;  // that the plans are cut for
  int order_threads = 1;  // that estimate the (m, k) before the grid starts
  bool exhaustive;
  std::string journal;                  // empty: none
  journal_files *journal_lock = nullptr;  // locked; null without a journal
  locked_file *stats_lock = nullptr;    // locked; null without a statistics file
  stats_source source;                  // named by each row of the statistics file
  double progress = 0;                  // seconds between progress lines, 0: none
  bool terminal = false;                // standard error is a terminal
  std::function<std::string(int m, int k)> result_name;
  // A line on standard output; false when it could not be written.
  std::function<bool(const std::string &)> say;
  // Set to stop the grid, keeping in its journal what its tasks have done.
  const std::atomic<bool> *stop = nullptr;
  // How often the journal keeps what the running tasks have done (run_work).
  std::chrono::milliseconds checkpoint{0};
  // The driver's fixed point (add_pause).
  std::function<bool(uint64_t tasks_done)> pause = {};
};

// The process status; every failure is reported on standard error. Nothing
// is written before the journal, the statistics file and the result files
// it vouches for have been checked.
int run_grid_planned(const grid_request &r);

// The (m, k) of the grid with their estimated sizes, largest first.
struct grid_start {
  int m, k;
  double size;
};
std::vector<grid_start> grid_order(const grid_request &r);
