#include "search.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "filter.hpp"
#include "plan.hpp"
#include "progress.hpp"
#include "walk.hpp"

// Tests the record itself, so a caller need not have filtered it first.
void treat(const monoid &node, result_file &out) {
  if (selected(node)) out.write_line(line_text(node), is_counterexample(node));
}

namespace {

// The program's sink: the selected children's lines into the result file
// (the rest it need not see), the walk's profile with `with_profile`, and
// with `counted` the children treated where a progress line reads them,
// the driver's pause asked at each report.
template <bool with_profile, bool counted>
struct result_sink : profile_hooks {
  static constexpr bool sees_every_child = false;
  static constexpr bool counts_nodes = with_profile;
  static constexpr bool counts_children = counted;
  subtree_skipping skipping;
  result_file &out;
  std::atomic<uint64_t> *shown = nullptr;
  const std::function<bool(uint64_t)> *pause = nullptr;
  uint64_t children = 0, reports = 0;
  void operator()(child_view &c) {
    if (!selected(c.counters())) return;
    treat(c.record(), out);
    if constexpr (with_profile) profile->line(c.counters().genus);
  }
  void skipped(ind_t, ind_t) {}
  void children_treated(uint64_t n) {
    shown->store(children += n, std::memory_order_relaxed);
    if (*pause)
      for (++reports; (*pause)(reports);) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
};

}  // namespace

void explore(int m, int k, bool exhaustive, result_file &out, run_stats *stats) {
  const subtree_skipping skipping = program_skipping(exhaustive);
  if (stats)
    walk_children(start_semigroup(m, k), result_sink<true, false>{{stats}, skipping, out}, stop_when_failed{out});
  else
    walk_children(start_semigroup(m, k), result_sink<false, false>{{nullptr}, skipping, out}, stop_when_failed{out});
}

void explore_watched(int m, int k, bool exhaustive, result_file &out, run_stats *stats,
                     progress_meter &meter, const std::function<bool(uint64_t)> &pause) {
  const subtree_skipping skipping = program_skipping(exhaustive);
  double estimated_children = progress_size(m, k, exhaustive);
  meter.walk_starts();
  std::atomic<uint64_t> shown{0};
  progress_sampler sampler(meter, [&] {
    uint64_t n = shown.load(std::memory_order_relaxed);
    // The estimate is rough: the walk is not done until it returns.
    meter.update(estimated_children > 0 ? std::min(double(n) / estimated_children, 0.99) : 0, n);
  });
  if (stats)
    walk_children(start_semigroup(m, k), result_sink<true, true>{{stats}, skipping, out, &shown, &pause},
                  stop_when_failed{out});
  else
    walk_children(start_semigroup(m, k), result_sink<false, true>{{nullptr}, skipping, out, &shown, &pause},
                  stop_when_failed{out});
}

// A start's size for the grid's order (largest first) and for whether its
// walk is planned: 128 probes of the skipping walk. With 1024 the estimates
// of the k = 1 starts near m = 60, each probe evaluating the bounds all the
// way down, took 74 of the 177 grid's 248 processor-s.
double estimated_size(int m, int k, bool exhaustive) {
  return quick_subtree_estimate(start_semigroup(m, k), 128, 1, program_skipping(exhaustive));
}

// The sizes are heavy-tailed: 1024 probes fell 20-45% short on 177 50 1 and
// 64 1, where the mean of eight such batches came within 17% of the walk
// (0.6 s); the share done and the time left inherit that error.
double progress_size(int m, int k, bool exhaustive) {
  using clock = std::chrono::steady_clock;
  const clock::time_point began = clock::now();
  double sum = 0;
  int batches = 0;
  do sum += quick_subtree_estimate(start_semigroup(m, k), 1024, uint64_t(1 + batches), program_skipping(exhaustive));
  while (++batches < 8 && std::chrono::duration<double>(clock::now() - began).count() < 0.5);
  return sum / batches;
}
