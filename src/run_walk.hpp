// A run of one start, as the driver asks for it, and the one choice of how
// it runs: the sequential walk, or a plan (plan_run.hpp) on the executor of
// this program (executor.hpp). Every route writes through the run's
// result_file.
#pragma once

#include <cstdint>
#include <functional>

#include "result_file.hpp"
#include "run_settings.hpp"
#include "run_stats.hpp"

struct run_request : run_settings {
  int m, k;
  run_stats *profile;   // filled when given
  result_file *result = nullptr;  // locked, not yet opened
  // Called once the run is accepted (its journal too), just before the
  // result file is opened; false stops the run there.
  std::function<bool()> announce = {};

  run_request(int m, int k, int threads, std::string journal, run_stats *profile, bool exhaustive = false)
      : m(m), k(k), profile(profile) {
    this->threads = threads;
    this->journal = std::move(journal);
    this->exhaustive = exhaustive;
  }
};

struct run_outcome {
  int status;  // 0, or the process status after a reported failure
  uint64_t children, lines;
};

// A plan for MPI, a journal or -j; else the sequential walk. Opens the
// result file; a failure is reported and comes back as the status.
run_outcome run_walk(const run_request &r);
