#include "search.hpp"

#include <cerrno>
#include <cstring>
#include <iostream>

#include "filter.hpp"
#include "executor.hpp"
#include "plan.hpp"
#include "walk.hpp"

void treat(const monoid &m) {
  if (!selected(m)) return;
  output(m, file);
  if (!file) result_write_failed(errno);
  if (is_counterexample(m)) {
    std::cerr << "Counterexample to Wilf's conjecture: ";
    result_line(m, std::cerr);
    std::cerr << std::endl;
  }
}

namespace {

// Writes the selected children; the rest it need not see.
struct result_sink {
  static constexpr bool sees_every_child = false;
  subtree_skipping skipping;
  void operator()(child_view &c) const {
    if (selected(c.counters())) treat(c.record());
  }
  void skipped(ind_t, ind_t) const {}
};

// The same, keeping the walk's profile.
struct result_stats_sink : profile_hooks {
  static constexpr bool sees_every_child = false;
  subtree_skipping skipping;
  void operator()(child_view &c) {
    if (!selected(c.counters())) return;
    treat(c.record());
    profile->line(c.counters().genus);
  }
  void skipped(ind_t, ind_t) {}
};

}  // namespace

void walk_children(monoid m) { walk_children(m, result_sink{}); }

void explore(int m, int k, const walk_kind &kind, run_stats *stats) {
  subtree_skipping skipping{!kind.exhaustive, 0};
  if (stats)
    walk_children(start_semigroup(m, k), result_stats_sink{{stats}, skipping});
  else
    walk_children(start_semigroup(m, k), result_sink{skipping});
}

double estimated_size(int m, int k, bool exhaustive) {
  return quick_subtree_estimate(start_semigroup(m, k), 1024, 1, subtree_skipping{!exhaustive, 0});
}
