// The tasks of a plan walked on the threads of a process. Every thread takes
// whole tasks, oldest first, and walks each with the walk's own records;
// only when a thread would wait with no task left does a running walk hand
// it the bottom of its stack, as the walk on threads does. A task is
// finished when all its parts are, and comes back with its lines in the
// walk's order.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "monoid.hpp"
#include "plan.hpp"
#include "run_stats.hpp"
#include "thread_pool.hpp"

struct task_result {
  size_t item = 0;
  uint64_t children = 0;  // treated
  std::vector<result_line_text> lines;
  run_stats stats;  // the task's profile, when kept
};

class task_runner {
 public:
  task_runner(thread_pool &pool, bool profile) : pool_(pool), profile_(profile) {}
  // Tasks still running stop early and their results are dropped.
  ~task_runner();
  task_runner(const task_runner &) = delete;
  task_runner &operator=(const task_runner &) = delete;

  // Queues the walk below node, item `item` of its plan.
  void add(size_t item, const monoid &node);
  // A finished task, waiting at most `most` for one. False when none came.
  bool take(task_result &r, std::chrono::microseconds most);

  struct task;
  struct piece;

 private:
  friend struct piece_splitter;
  void walk(piece *p);
  template <bool with_profile>
  void walk_with(piece *p);
  void finish(piece *p);

  thread_pool &pool_;
  const bool profile_;
  // Read by every walk at every node: kept off the lock's line.
  alignas(64) std::atomic<bool> cancelled_{false};
  alignas(64) std::mutex mutex_;
  std::condition_variable done_;
  std::deque<task_result> results_;
  size_t unfinished_ = 0;  // tasks added whose result is not in results_
};
