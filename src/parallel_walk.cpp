/*
 * Runs the walk below the start node of m and k and feeds its progress display. explore_parallel
 * hands the walk to walk_in_parallel with a tick that draws a terminal line or updates the meter;
 * explore_watched calls walk_children itself and shares its count through an atomic that the
 * sampler reads.
 */
#include "parallel_walk.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "progress.hpp"

#include "executor.hpp"
#include "search.hpp"

void explore_parallel(int m, int k, int threads, const walk_kind &kind, result_file &out, bool progress,
                      run_stats *stats, progress_meter *meter) {
  parallel_options opt;
  opt.skipping = {!kind.exhaustive, 0};
  opt.stats = stats;
  double estimate = 0;
  // A meter that is on takes precedence, since there is only one tick to set. Setting it also
  // makes walk_in_parallel count children.
  bool terminal_line = progress && !(meter && meter->on());
  auto begin = std::chrono::steady_clock::now();
  if (terminal_line) {
    // Drawn here rather than by the walk, so that other lines erase it first.
    opt.tick = [begin](uint64_t children, int done, size_t subtrees) {
      double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
      char text[160];
      std::snprintf(text, sizeof text, "%llu children, %.3g/s, %.0f s, %d/%zu subtrees of the start node done",
                    (unsigned long long)children, seconds > 0 ? children / seconds : 0.0, seconds, done, subtrees);
      show_terminal_line(text);
    };
  } else if (meter && meter->on()) {
    estimate = estimated_size(m, k, kind.exhaustive);
    opt.every = std::chrono::duration<double>(meter->period()).count();
    opt.tick = [meter, estimate](uint64_t children, int done, size_t subtrees) {
      meter->update(estimate > 0 ? double(children) / estimate : 0, children,
                    std::to_string(done) + "/" + std::to_string(subtrees) + " subtrees of the start node done");
    };
  }
  opt.writer = &out;
  walk_in_parallel(start_semigroup(m, k), threads, out.stream(), opt);
  if (terminal_line) clear_terminal_line();
}

namespace {

// The program's sink, its children counted where a progress line can read them.
template <bool with_profile>
struct counted_sink : profile_hooks {
  static constexpr bool sees_every_child = false;
  static constexpr bool counts_nodes = with_profile;
  subtree_skipping skipping;
  result_file &out;
  std::atomic<uint64_t> &shown;
  uint64_t children = 0;
  void operator()(child_view &c) {
    // Counted before the selection, so the total covers rejected children too; skipped adds those
    // left out.
    count(1);
    if (!selected(c.counters())) return;
    treat(c.record(), out);
    if constexpr (with_profile) profile->line(c.counters().genus);
  }
  void skipped(ind_t, ind_t n) { count(n); }
  void count(uint64_t n) {
    // Stores only when the total passes a multiple of 65536, to keep atomic writes rare. With n =
    // 10, going from 65530 to 65540 leaves 4 in the low bits, below 10, so it stores; 65550 leaves
    // 14 and does not.
    if (((children += n) & 0xffff) < n) shown.store(children, std::memory_order_relaxed);
  }
};

}  // namespace

void explore_watched(int m, int k, const walk_kind &kind, result_file &out, run_stats *stats,
                     progress_meter &meter) {
  subtree_skipping skipping{!kind.exhaustive, 0};
  double estimate = estimated_size(m, k, kind.exhaustive);
  std::atomic<uint64_t> shown{0};
  // Declared after the estimate and the counter that its callback reads by reference, so it is
  // destroyed before them.
  progress_sampler sampler(meter, [&] {
    uint64_t n = shown.load(std::memory_order_relaxed);
    // The estimate is rough: the walk is not done until it returns.
    meter.update(estimate > 0 ? std::min(double(n) / estimate, 0.99) : 0, n);
  });
  // The profile is chosen at compile time, so a walk without stats has no test for it per line.
  if (stats)
    walk_children(start_semigroup(m, k), counted_sink<true>{{stats}, skipping, out, shown}, stop_when_failed{out});
  else
    walk_children(start_semigroup(m, k), counted_sink<false>{{nullptr}, skipping, out, shown},
                  stop_when_failed{out});
}
