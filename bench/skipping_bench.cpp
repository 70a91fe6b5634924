// Skipping section of the benchmark: the walk that leaves out subtrees whose
// bound proves they hold no line, beside the walk that visits everything
// (the program's with --exhaustive) and the straightforward walk, which
// builds every child in full; the same skipping walk with the bound
// evaluated plainly shows what the faster evaluation saves per node.
#include "skipping_bench.hpp"

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench_walks.hpp"
#include "walk.hpp"

namespace {

struct skip_count {
  uint64_t children = 0, lines = 0, evaluated = 0, skipped = 0;
};

// As the program's sink, counting instead of writing, and counting the
// nodes whose bound was evaluated: those skipped and those expanded with
// children.
template <class Policy>
struct skipping_sink {
  static constexpr bool sees_every_child = false;
  static constexpr bool counts_nodes = true;
  using bound_policy = Policy;
  subtree_skipping skipping{true, 0};
  skip_count &count;
  void operator()(child_view &c) {
    count.children++;
    if (selected(c.counters())) {
      c.record();
      count.lines++;
    }
  }
  void skipped(ind_t, ind_t n) { count.children += n; }
  void node_done(ind_t, ind_t children, ind_t) { count.evaluated += children > 0; }
  void node_pruned(ind_t) {}
  void node_skipped(ind_t) { count.evaluated++, count.skipped++; }
};

template <class Policy>
skip_count run_skipping(const monoid &start) {
  skip_count c;
  walk_children(start, skipping_sink<Policy>{{true, 0}, c});
  return c;
}

template <class F>
double seconds_of(F &&f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct start {
  int m, k;
  bool straight;  // also time the straightforward walk
};

// Workloads the walk that visits everything does in about 1 to 60 s, the
// targets' among them, and k = 1 for growing m.
#if GENUS_BOUND == 80
const std::vector<start> workloads = {{24, 1, true}, {24, 2, false}, {29, 3, false}};
const std::vector<int> growth = {16, 18, 20, 22, 24};
#elif GENUS_BOUND == 100
const std::vector<start> workloads = {{22, 2, true}, {18, 1, false}, {27, 3, false}};
const std::vector<int> growth = {14, 15, 16, 17, 18};
#else
const std::vector<start> workloads = {{20, 2, true}, {14, 1, false}, {24, 2, false}};
const std::vector<int> growth = {10, 11, 12, 13, 14};
#endif
#if GENUS_BOUND == 177
const std::vector<start> quick_workloads = {{11, 1, true}};
#else
const std::vector<start> quick_workloads = {{13, 1, true}};
#endif
const std::vector<int> quick_growth = {10, 11};

}  // namespace

bool skipping_section(bool quick) {
  bool ok = true;
  std::printf("skipping: genus bound %d\n", GENUS_BOUND);
  std::printf("%-14s %-12s %13s %9s %9s %11s %10s %9s %5s\n", "workload", "walk", "children", "seconds",
              "vs walk", "evaluated", "skipped", "ns/eval", "lines");
  for (const start &s : quick ? quick_workloads : workloads) {
    monoid S = start_semigroup(s.m, s.k);
    walk_count full, straight;
    skip_count fast, plain;
    double t_full = seconds_of([&] { full = run_walk(S); });
    double t_fast = seconds_of([&] { fast = run_skipping<fast_bound<>>(S); });
    double t_plain = seconds_of([&] { plain = run_skipping<plain_bound>(S); });
    double t_straight = s.straight ? seconds_of([&] { straight = run_straight_walk(S); }) : 0;
    std::string name = std::to_string(s.m) + " " + std::to_string(s.k);
    auto row = [&](const char *walk, uint64_t children, double t, uint64_t evaluated, uint64_t skipped,
                   uint64_t lines) {
      std::printf("%-14s %-12s %13llu %9.3f %8.1fx %11llu %10llu %9.0f %5llu\n", name.c_str(), walk,
                  (unsigned long long)children, t, t_full / t, (unsigned long long)evaluated,
                  (unsigned long long)skipped, evaluated ? t * 1e9 / double(evaluated) : 0.0,
                  (unsigned long long)lines);
      name.clear();
    };
    if (s.straight) row("straight", straight.children, t_straight, 0, 0, straight.lines);
    row("exhaustive", full.children, t_full, 0, 0, full.lines);
    row("skipping", fast.children, t_fast, fast.evaluated, fast.skipped, fast.lines);
    row("plain bound", plain.children, t_plain, plain.evaluated, plain.skipped, plain.lines);
    // What the bound costs: the skipping walk's time less its children at
    // the exhaustive walk's cost per child, per evaluated node.
    double per_child = t_full / double(full.children);
    std::printf("  children never built %.4f%%; bound %.0f ns per evaluated node (plain %.0f ns), "
                "%.1f children saved per evaluation\n",
                100.0 * (1 - double(fast.children) / double(full.children)),
                (t_fast - per_child * double(fast.children)) * 1e9 / double(fast.evaluated),
                (t_plain - per_child * double(plain.children)) * 1e9 / double(plain.evaluated),
                double(full.children - fast.children) / double(fast.evaluated));
    if (s.straight)
      std::printf("  skipping against the straightforward walk: %.1fx; residual walk per node %.2fx "
                  "cheaper than with the plain bound\n",
                  t_straight / t_fast, t_plain / t_fast);
    if (fast.lines != full.lines || plain.lines != full.lines || fast.children != plain.children ||
        (s.straight && straight.lines != full.lines)) {
      std::printf("  MISMATCH: the walks disagree\n");
      ok = false;
    }
  }
  std::printf("k = 1, growing m: the exhaustive walk's time over the skipping walk's\n");
  for (int m : quick ? quick_growth : growth) {
    monoid S = start_semigroup(m, 1);
    walk_count full;
    skip_count fast;
    double t_full = seconds_of([&] { full = run_walk(S); });
    double t_fast = seconds_of([&] { fast = run_skipping<fast_bound<>>(S); });
    std::printf("  m = %2d: %13llu / %11llu children, %8.3f / %7.3f s, %6.1fx\n", m,
                (unsigned long long)full.children, (unsigned long long)fast.children, t_full, t_fast,
                t_full / t_fast);
    if (fast.lines != full.lines) ok = false;
  }
  return ok;
}
