#include "task_runner.hpp"

#include <memory>
#include <utility>

#include "filter.hpp"
#include "walk.hpp"

struct task_runner::task {
  size_t item;
  std::atomic<int> pieces{1};  // parts still walking
  piece *first;
};

// A part of a task: its first piece walks from the task's node, every other
// one from a node that a running piece handed out. Pieces chain in the
// walk's order; a piece's link changes only while it walks.
struct task_runner::piece {
  task *owner;
  monoid node;
  piece *next = nullptr;
  std::vector<result_line_text> lines;
  uint64_t children = 0;
  std::unique_ptr<run_stats> stats;
};

namespace {

template <bool with_profile>
struct piece_sink : profile_hooks {
  static constexpr bool sees_every_child = false;
  static constexpr bool counts_nodes = with_profile;
  std::vector<result_line_text> &lines;
  uint64_t children = 0;
  void operator()(child_view &c) {
    children++;
    if (!selected(c.counters())) return;
    const monoid &r = c.record();
    lines.push_back({line_text(r), is_counterexample(r)});
    if constexpr (with_profile) profile->line(r.genus);
  }
  void skipped(ind_t, ind_t n) { children += n; }
};

}  // namespace

// Hands the bottom of the stack to a thread that would wait otherwise; its
// subtree comes after the rest of this piece's walk, so its piece follows
// this one in the chain.
struct piece_splitter {
  static constexpr bool can_split = true;
  task_runner &runner;
  task_runner::piece *p;

  bool wanted() { return runner.pool_.hungry() && runner.pool_.claim(); }
  void split(const monoid &node) {
    auto *n = new task_runner::piece{p->owner, node, p->next, {}, 0, {}};
    p->next = n;
    p->owner->pieces.fetch_add(1, std::memory_order_relaxed);
    task_runner *r = &runner;
    runner.pool_.post_claimed([r, n] { r->walk(n); });
  }
  // A cancelled run drops every node it pops.
  bool popped(const monoid &) { return runner.cancelled_.load(std::memory_order_relaxed); }
};

task_runner::~task_runner() {
  cancelled_ = true;
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [this] { return unfinished_ == results_.size(); });
}

void task_runner::add(size_t item, const monoid &node) {
  auto *t = new task{item, {1}, nullptr};
  t->first = new piece{t, node, nullptr, {}, 0, {}};
  {
    std::lock_guard<std::mutex> lock(mutex_);
    unfinished_++;
  }
  piece *p = t->first;
  pool_.post([this, p] { walk(p); });
}

bool task_runner::take(task_result &r, std::chrono::microseconds most) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (results_.empty() && (most.count() <= 0 || !done_.wait_for(lock, most, [this] { return !results_.empty(); })))
    return false;
  r = std::move(results_.front());
  results_.pop_front();
  unfinished_--;
  return true;
}

template <bool with_profile>
void task_runner::walk_with(piece *p) {
  if constexpr (with_profile) p->stats = std::make_unique<run_stats>();
  piece_sink<with_profile> sink{{p->stats.get()}, p->lines};
  walk_children(p->node, sink, piece_splitter{*this, p});
  p->children = sink.children;
}

void task_runner::walk(piece *p) {
  if (profile_)
    walk_with<true>(p);
  else
    walk_with<false>(p);
  finish(p);
}

void task_runner::finish(piece *p) {
  task *t = p->owner;
  if (t->pieces.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  task_result r;
  r.item = t->item;
  for (piece *q = t->first; q;) {
    if (r.lines.empty())
      r.lines = std::move(q->lines);
    else
      r.lines.insert(r.lines.end(), std::make_move_iterator(q->lines.begin()),
                     std::make_move_iterator(q->lines.end()));
    r.children += q->children;
    if (q->stats) r.stats.add(*q->stats);
    delete std::exchange(q, q->next);
  }
  delete t;
  // Under the lock: once it is released, a runner being destroyed may go.
  std::lock_guard<std::mutex> lock(mutex_);
  results_.push_back(std::move(r));
  done_.notify_all();
}
