// The walk on many threads, with OpenMP tasks: each task walks one subtree
// with its own records, and hands the bottom of its stack to a new task
// whenever fewer tasks wait for a thread than there are threads. Lines keep
// the sequential order through ordered_output.
#pragma once

#include <omp.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "filter.hpp"
#include "monoid.hpp"
#include "ordered_output.hpp"
#include "run_stats.hpp"
#include "walk.hpp"

struct parallel_options {
  bool count = false;     // count the children treated
  bool progress = false;  // show a progress line on standard error
  run_stats *stats = nullptr;   // receives the walk's profile
  // Writes the lines and reports failures and counterexamples; without one
  // the lines go to the stream given and a failure only stops the walk.
  result_file *writer = nullptr;
  subtree_skipping skipping;  // what the walk may leave out
  // Called every `every` seconds in place of the terminal line, with the
  // children treated so far and the subtrees of the start node done.
  std::function<void(uint64_t children, int subtrees_done, size_t subtrees)> tick;
  double every = 1;
};

struct parallel_report {
  uint64_t children;  // counted only when asked for
  uint64_t tasks;
  int deepest_nesting;  // task walks found on one thread's stack at once
};

// The result lines the program writes: the filter's selection, which lets
// the walk leave out children that cannot pass it.
struct select_results {
  static constexpr bool allows_skipping = true;
  static bool wants(const monoid &m) { return selected(m); }
};

namespace parallel_detail {

struct shared_state {
  shared_state(std::ostream &file, result_file *writer, const subtree_skipping &skip, const monoid &start,
               size_t subtrees)
      : out(file, writer), skipping(skip), start_genus(start.genus),
        start_left_primitive(start.left_primitive), outstanding(subtrees) {}

  ordered_output out;
  const subtree_skipping skipping;
  // Tasks to keep waiting for a thread. A runtime runs a task at once, on
  // the stack of the walk that creates it, when the team has one thread or
  // when too many tasks wait; so none are made for one thread, and few.
  int queue_target = 0;
  const ind_t start_genus, start_left_primitive;
  std::atomic<int> queued{0};  // tasks created and not started
  std::atomic<uint64_t> children{0};
  // Per subtree of the start node: tasks (or the first task's stack) still
  // holding part of it.
  std::vector<std::atomic<int>> outstanding;
  std::atomic<int> subtrees_done{0};
  std::atomic<uint64_t> tasks{0};
  std::mutex stats_mutex;
  run_stats stats;  // summed over the finished tasks
  std::atomic<int> deepest_nesting{0};  // task walks on one thread's stack at once

  void release(int subtree) {
    if (outstanding[subtree].fetch_sub(1) == 1) subtrees_done++;
  }
};

template <class Select, bool counting, bool with_stats>
struct task_sink : profile_hooks {  // profile: the task's own, when with_stats
  static constexpr bool sees_every_child = !Select::allows_skipping;
  static constexpr bool counts_nodes = with_stats;
  subtree_skipping skipping;
  shared_state &st;
  ordered_output::segment *segment;
  uint64_t children = 0;

  void operator()(child_view &c) {
    if constexpr (counting) count(1);
    if (Select::wants(c.counters())) {
      write(c.record());
      if constexpr (with_stats) profile->line(c.counters().genus);
    }
  }
  // Rare: kept out of the walk's loop.
  [[gnu::noinline, gnu::cold]] void write(const monoid &r) {
    st.out.write(segment, line_text(r), is_counterexample(r));
  }
  void skipped(ind_t, ind_t n) {
    if constexpr (counting) count(n);
  }
  void count(uint64_t n) {
    children += n;
    if (children >= 1 << 20) publish();
  }
  void publish() { st.children += std::exchange(children, 0); }
};

template <ind_t bound, class Select, bool counting, bool with_stats, bool first>
void run_task(shared_state *st, monoid *node, ordered_output::segment *segment, int subtree);

// The first task walks from the start node and hands whole subtrees of it to
// other tasks; every other task holds part of one subtree.
template <ind_t bound, class Select, bool counting, bool with_stats, bool first>
struct task_splitter {
  static constexpr bool can_split = true;
  shared_state &st;
  ordered_output::segment *segment;
  int subtree;  // of the start node; -1 for the first task before it enters one

  // One load of a shared word that is rarely written.
  bool wanted() const { return st.queued.load(std::memory_order_relaxed) < st.queue_target; }

  void split(const monoid &node) {
    // A whole subtree of the start node moves with its task; a part of ours
    // is one more holder of our subtree.
    bool whole = first && node.genus == st.start_genus + 1;
    int t = whole ? int(node.left_primitive - st.start_left_primitive) : subtree;
    if (!whole) st.outstanding[t]++;
    ordered_output::segment *s = st.out.insert_after(segment);
    monoid *copy = new monoid(node);
    shared_state *shared = &st;
    st.queued++;
#pragma omp task firstprivate(shared, copy, s, t)
    run_task<bound, Select, counting, with_stats, false>(shared, copy, s, t);
  }

  bool popped(const monoid &node) {
    if (st.out.failed()) return true;  // nothing more can be written
    if constexpr (first) {
      if (node.genus == st.start_genus + 1) {
        if (subtree >= 0) st.release(subtree);
        subtree = int(node.left_primitive - st.start_left_primitive);
      }
    }
    return false;
  }
};

inline thread_local int nesting = 0;

template <ind_t bound, class Select, bool counting, bool with_stats, bool first>
void run_task(shared_state *st, monoid *node, ordered_output::segment *segment, int subtree) {
  st->queued--;
  st->tasks++;
  int depth = ++nesting;
  for (int d = st->deepest_nesting; d < depth && !st->deepest_nesting.compare_exchange_weak(d, depth);) {
  }
  run_stats stats{bound};
  task_sink<Select, counting, with_stats> sink{{&stats}, st->skipping, *st, segment};
  task_splitter<bound, Select, counting, with_stats, first> splitter{*st, segment, subtree};
  walk_children<bound>(*node, sink, splitter);
  delete node;
  sink.publish();
  if constexpr (with_stats) {
    std::lock_guard<std::mutex> lock(st->stats_mutex);
    st->stats.add(stats);
  }
  st->out.finish(segment);
  if (splitter.subtree >= 0) st->release(splitter.subtree);
  --nesting;
}

// Children of the start node that the walk expands.
inline size_t subtrees_of(const monoid &s, ind_t bound) {
  if (cut(s) || s.genus >= bound - 1) return 0;
  generator_iter<CHILDREN> it(s);
  size_t n = 0;
  while (it.move_next()) n++;
  size_t expanded = (s.min - 3 * s.left_primitive + 2) / 3;
  return n < expanded ? n : expanded;
}

// One line on standard error, refreshed about once a second, erased at the
// end; or, with a tick, the tick called at its interval.
class progress_line {
 public:
  progress_line(const shared_state &st, const parallel_options &opt)
      : st_(st), tick_(opt.tick), every_(opt.tick ? opt.every : 1.0), begin_(clock::now()) {
    thread_ = std::thread([this] { run(); });
  }
  ~progress_line() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    wake_.notify_one();
    thread_.join();
    if (tick_) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
  }

 private:
  using clock = std::chrono::steady_clock;
  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    auto period = std::chrono::microseconds(int64_t(every_ * 1e6));
    while (!wake_.wait_for(lock, period, [this] { return done_; })) {
      uint64_t n = st_.children.load();
      if (tick_) {
        tick_(n, st_.subtrees_done.load(), st_.outstanding.size());
        continue;
      }
      double seconds = std::chrono::duration<double>(clock::now() - begin_).count();
      std::fprintf(stderr, "\r\033[K%llu children, %.3g/s, %.0f s, %d/%zu subtrees of the start node done",
                   (unsigned long long)n, n / seconds, seconds, st_.subtrees_done.load(),
                   st_.outstanding.size());
      std::fflush(stderr);
    }
  }

  const shared_state &st_;
  const std::function<void(uint64_t, int, size_t)> tick_;
  const double every_;
  clock::time_point begin_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_;
};

template <ind_t bound, class Select, bool counting, bool with_stats>
parallel_report walk_with(const monoid &start, int threads, std::ostream &out,
                          const parallel_options &opt) {
  shared_state st(out, opt.writer, opt.skipping, start, subtrees_of(start, bound));
  for (auto &o : st.outstanding) o = 1;
  std::unique_ptr<progress_line> line;
  if (opt.progress || opt.tick) line = std::make_unique<progress_line>(st, opt);
  st.queued = 1;
#pragma omp parallel num_threads(threads)
#pragma omp single
  {
    int team = omp_get_num_threads();
    st.queue_target = team > 1 ? (team < 64 ? team : 64) : 0;
    run_task<bound, Select, counting, with_stats, true>(&st, new monoid(start),
                                                        st.out.head_segment(), -1);
  }
  if (opt.stats) opt.stats->add(st.stats);
  return {st.children, st.tasks, st.deepest_nesting};
}

}  // namespace parallel_detail

// Walks the descendants of start on `threads` threads, writing the lines of
// the children Select wants to out exactly as the sequential walk would, each
// line flushed as soon as every line before it is final. A profile asked for
// is added to opt.stats.
template <ind_t bound = genus_bound, class Select = select_results>
parallel_report walk_in_parallel(const monoid &start, int threads, std::ostream &out,
                                 const parallel_options &opt = {}) {
  using namespace parallel_detail;
  if (opt.stats) return walk_with<bound, Select, true, true>(start, threads, out, opt);
  if (opt.count || opt.progress || opt.tick) return walk_with<bound, Select, true, false>(start, threads, out, opt);
  return walk_with<bound, Select, false, false>(start, threads, out, opt);
}
