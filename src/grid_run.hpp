// A whole grid of (m, k) as one planned run: one queue of tasks over every
// (m, k), largest estimated first, each result file written in its walk's
// order, a statistics file with one row per (m, k) complete, and a journal
// from which a killed grid resumes.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "file_lock.hpp"
#include "grid_range.hpp"
#include "result_file.hpp"
#include "run_settings.hpp"
#include "run_stats.hpp"

struct grid_request : run_settings {
  grid_range grid;
  locked_file *stats_lock = nullptr;    // locked; null without a statistics file
  stats_source source;                  // named by each row of the statistics file
  std::function<std::string(int m, int k)> result_name;
  // Makes the plan of every (m, k) into the journal and walks nothing; the
  // plans are for a run that keeps a statistics file when `plan_profile`.
  bool plan_only = false;
  bool plan_profile = false;
  // A line on standard output; false when it could not be written.
  std::function<bool(const std::string &)> say;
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
