// What the driver tells every run, a single start's or a grid's: its
// threads and their pool, the workers its plans are made for, the walk, the
// journal, its progress lines, and how it is stopped, kept and held.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

class thread_pool;
struct journal_files;

struct run_settings {
  int threads = -1;             // per process; -j not given: below 0
  thread_pool *pool = nullptr;  // the driver's: every thread of the run's walks and plans
  long workers = 0;             // that plans are made for; 0: processes times threads
  bool exhaustive = false;      // the walk that visits every descendant
  std::string journal;          // empty: none
  journal_files *journal_lock = nullptr;  // the journal, locked; null without one
  double progress = 0;          // seconds between progress lines, 0: none
  bool terminal = false;        // standard error is a terminal: a line refreshed in place
  // Set to stop a run with a journal, keeping there what its tasks have done.
  const std::atomic<bool> *stop = nullptr;
  // How often the journal keeps what the running tasks have done (run_work).
  std::chrono::milliseconds checkpoint{0};
  // The driver's fixed point (add_pause); the sequential walk asks it with
  // its reports of children treated, one per 65536 at most.
  std::function<bool(uint64_t tasks_done)> pause = {};
};
