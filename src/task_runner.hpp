// The tasks of a plan walked on the threads of a process. Every thread takes
// whole tasks, oldest first, and walks each with the walk's own records;
// only when a thread would wait with no task left does a running walk hand
// it the bottom of its stack. A task is
// finished when all its parts are, and comes back with its lines in the
// walk's order. Asked to, a task also hands a part of its walk out of the
// process (want_export), for another process to walk.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <iterator>
#include <mutex>
#include <vector>

#include <memory>
#include <utility>

#include "filter.hpp"
#include "monoid.hpp"
#include "plan.hpp"
#include "run_stats.hpp"
#include "thread_pool.hpp"
#include "walk.hpp"

struct task_result {
  size_t item = 0;
  uint64_t children = 0;  // treated
  std::vector<result_line_text> lines;
  run_stats stats;  // the task's profile, when kept
  // Not a result but a part handed out of task `item`, when set: the walk
  // below this node, whose lines come after all of the task's own and
  // before those of the parts it handed out earlier.
  std::unique_ptr<monoid> exported;
  // Not empty when the task was stopped (stop()) before its end: what is
  // left of it, holding every line it found; children and stats count
  // only the work done.
  task_rest rest;
};

// Moves the lines of a later part of a walk behind those of `to`.
inline void append_lines(std::vector<result_line_text> &to, std::vector<result_line_text> &from) {
  if (to.empty())
    to = std::move(from);
  else
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

// The lines the program writes: the filter's selection, which lets the
// walk leave out children that cannot pass it.
struct program_selection {
  static constexpr bool allows_skipping = true;
  static bool wants(const monoid &node) { return selected(node); }
};

template <class Select>
struct piece_splitter;

template <class Select = program_selection>
class basic_task_runner {
 public:
  // `treated`, when given, gains the children of every walk as it goes.
  basic_task_runner(thread_pool &pool, bool profile, subtree_skipping skipping,
                    std::atomic<uint64_t> *treated = nullptr)
      : pool_(pool), profile_(profile), skipping_(skipping), treated_(treated) {}
  // Tasks still running stop early and their results are dropped.
  ~basic_task_runner();
  basic_task_runner(const basic_task_runner &) = delete;
  basic_task_runner &operator=(const basic_task_runner &) = delete;

  // Queues the walk below node, item `item` of its plan.
  void add(size_t item, const monoid &node);
  // Queues what a stopped walk of item `item` left (not empty).
  void add(size_t item, const task_rest &rest);
  // Stops every walk, the queued ones too, at the next node it would
  // expand: each task comes back with what is left of it (task_result::rest).
  void stop() { halt_.store(halt_keep, std::memory_order_relaxed); }
  // Lets walks run again after a stop, once every task has been taken.
  void go_on() { halt_.store(0, std::memory_order_relaxed); }
  // A finished task, waiting at most `most` for one. False when none came.
  bool take(task_result &r, std::chrono::microseconds most);
  // Parts of tasks handed to threads that would have waited.
  uint64_t splits() const { return splits_.load(std::memory_order_relaxed); }

  // Asks for one part to hand out of the process: the next time the last
  // piece of a running task (the one whose walk comes last in the task)
  // could split, it hands out the bottom of its stack instead, and take()
  // gives it (task_result::exported), before that task's own result.
  void want_export() { export_wanted_.store(true, std::memory_order_relaxed); }
  // Takes the wish back, when the process has no task left.
  void drop_export() { export_wanted_.store(false, std::memory_order_relaxed); }

  struct task;
  struct piece;

 private:
  friend struct piece_splitter<Select>;
  void walk(piece *p);
  template <bool with_profile>
  void walk_with(piece *p);
  void finish(piece *p);
  void hand_out(size_t item, const monoid &node);

  thread_pool &pool_;
  const bool profile_;
  const subtree_skipping skipping_;
  std::atomic<uint64_t> *const treated_;
  // Read by every walk at every node: kept off the lock's line.
  static constexpr int halt_keep = 1, halt_drop = 2;
  alignas(64) std::atomic<int> halt_{0};  // walking, stopped, or cancelled
  std::atomic<bool> export_wanted_{false};
  alignas(64) std::atomic<uint64_t> splits_{0};
  std::mutex mutex_;
  std::condition_variable done_;
  std::deque<task_result> results_;
  size_t unfinished_ = 0;  // tasks added and parts handed out, not yet taken
};

template <class Select>
struct basic_task_runner<Select>::task {
  size_t item;
  std::atomic<int> pieces{1};  // parts still walking
  piece *first;
};

// A part of a task: its first piece walks from the task's node, every other
// one from a node that a running piece handed out. Pieces chain in the
// walk's order; a piece's link changes only while it walks.
template <class Select>
struct basic_task_runner<Select>::piece {
  task *owner;
  monoid node;
  piece *next = nullptr;
  std::vector<result_line_text> lines;
  uint64_t children = 0;
  std::unique_ptr<run_stats> stats;
  std::vector<monoid> left;  // nodes not walked when stopped, in the walk's order
  bool walks = true;  // false: lines a stopped walk had found, nothing to walk
};

namespace task_runner_detail {

template <class Select, bool with_profile>
struct piece_sink : profile_hooks {
  static constexpr bool sees_every_child = !Select::allows_skipping;
  static constexpr bool counts_nodes = with_profile;
  static constexpr bool counts_children = true;
  subtree_skipping skipping;
  std::vector<result_line_text> &lines;
  std::atomic<uint64_t> *treated;
  uint64_t children = 0;
  void operator()(child_view &c) {
    if (!Select::wants(c.counters())) return;
    lines.push_back(line_of(c.record()));
    if constexpr (with_profile) profile->line(c.counters().genus);
  }
  void skipped(ind_t, ind_t) {}
  void children_treated(uint64_t n) {
    children += n;
    if (treated) treated->fetch_add(n, std::memory_order_relaxed);
  }
};

}  // namespace task_runner_detail

// Hands the bottom of the stack to a thread that would wait otherwise; its
// subtree comes after the rest of this piece's walk, so its piece follows
// this one in the chain.
template <class Select>
struct piece_splitter {
  static constexpr bool can_split = true;
  static constexpr bool hands_out = true;
  basic_task_runner<Select> &runner;
  typename basic_task_runner<Select>::piece *p;

  bool exporting = false;

  bool wanted() {
    if (runner.pool_.hungry() && runner.pool_.claim()) {
      exporting = false;
      return true;
    }
    // Only the last piece: what it hands out follows every other piece.
    exporting = runner.export_wanted_.load(std::memory_order_relaxed) && p->next == nullptr &&
                runner.export_wanted_.exchange(false, std::memory_order_relaxed);
    return exporting;
  }
  void split(const monoid &node) {
    if (exporting) return runner.hand_out(p->owner->item, node);
    auto *n = new typename basic_task_runner<Select>::piece{p->owner, node, p->next, {}, 0, {}, {}, true};
    p->next = n;
    p->owner->pieces.fetch_add(1, std::memory_order_relaxed);
    runner.splits_.fetch_add(1, std::memory_order_relaxed);
    basic_task_runner<Select> *r = &runner;
    runner.pool_.post_claimed([r, n] { r->walk(n); });
  }
  // A cancelled run drops every node it pops; a stopped one keeps them.
  bool popped(const monoid &node) {
    int halt = runner.halt_.load(std::memory_order_relaxed);
    if (halt == 0) return false;
    if (halt == basic_task_runner<Select>::halt_keep) keep(node);
    return true;
  }
  [[gnu::noinline, gnu::cold]] void keep(const monoid &node) { p->left.push_back(node); }
};

template <class Select>
basic_task_runner<Select>::~basic_task_runner() {
  halt_ = halt_drop;
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [this] { return unfinished_ == results_.size(); });
}

template <class Select>
void basic_task_runner<Select>::add(size_t item, const monoid &node) {
  auto *t = new task{item, {1}, nullptr};
  t->first = new piece{t, node, nullptr, {}, 0, {}, {}, true};
  {
    std::lock_guard<std::mutex> lock(mutex_);
    unfinished_++;
  }
  piece *p = t->first;
  pool_.post([this, p] { walk(p); });
}

template <class Select>
void basic_task_runner<Select>::add(size_t item, const task_rest &rest) {
  auto *t = new task{item, {int(rest.steps.size())}, nullptr};
  std::vector<piece *> walking;
  piece **link = &t->first;
  for (const task_rest::step &s : rest.steps) {
    *link = new piece{t, s.node, nullptr, s.lines, 0, {}, {}, true};
    walking.push_back(*link);
    link = &(*link)->next;
  }
  if (!rest.tail.empty()) {
    *link = new piece{t, {}, nullptr, rest.tail, 0, {}, {}, false};
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    unfinished_++;
  }
  for (piece *p : walking) pool_.post([this, p] { walk(p); });
}

template <class Select>
bool basic_task_runner<Select>::take(task_result &r, std::chrono::microseconds most) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (results_.empty() && (most.count() <= 0 || !done_.wait_for(lock, most, [this] { return !results_.empty(); })))
    return false;
  r = std::move(results_.front());
  results_.pop_front();
  unfinished_--;
  return true;
}

template <class Select>
void basic_task_runner<Select>::hand_out(size_t item, const monoid &node) {
  task_result r;
  r.item = item;
  r.exported = std::make_unique<monoid>(node);
  std::lock_guard<std::mutex> lock(mutex_);
  unfinished_++;  // taken like a result
  results_.push_back(std::move(r));
  done_.notify_all();
}

template <class Select>
template <bool with_profile>
void basic_task_runner<Select>::walk_with(piece *p) {
  if constexpr (with_profile) p->stats = std::make_unique<run_stats>();
  task_runner_detail::piece_sink<Select, with_profile> sink{{p->stats.get()}, skipping_, p->lines, treated_};
  walk_children(p->node, sink, piece_splitter<Select>{*this, p});
  p->children = sink.children;
}

template <class Select>
void basic_task_runner<Select>::walk(piece *p) {
  if (profile_)
    this->template walk_with<true>(p);
  else
    this->template walk_with<false>(p);
  finish(p);
}

template <class Select>
void basic_task_runner<Select>::finish(piece *p) {
  task *t = p->owner;
  if (t->pieces.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  task_result r;
  r.item = t->item;
  bool stopped = false;
  for (piece *q = t->first; q; q = q->next) stopped |= !q->left.empty();
  for (piece *q = t->first; q;) {
    append_lines(r.lines, q->lines);
    if (stopped)
      for (monoid &n : q->left) r.rest.steps.push_back({std::exchange(r.lines, {}), n});
    r.children += q->children;
    if (q->stats) r.stats.add(*q->stats);
    delete std::exchange(q, q->next);
  }
  if (stopped) r.rest.tail = std::exchange(r.lines, {});
  delete t;
  // Under the lock: once it is released, a runner being destroyed may go.
  std::lock_guard<std::mutex> lock(mutex_);
  results_.push_back(std::move(r));
  done_.notify_all();
}

using task_runner = basic_task_runner<>;
