#include "search.hpp"

#include "filter.hpp"
#include "plan.hpp"
#include "walk.hpp"

void treat(const monoid &m, result_file &out) {
  if (!selected(m)) return;
  output(m, file);
  if (!out.written()) return;
  if (is_counterexample(m)) out.report_counterexample(line_text(m));
}

namespace {

// Writes the selected children; the rest it need not see.
struct result_sink {
  static constexpr bool sees_every_child = false;
  subtree_skipping skipping;
  result_file &out;
  void operator()(child_view &c) const {
    if (selected(c.counters())) treat(c.record(), out);
  }
  void skipped(ind_t, ind_t) const {}
};

// The same, keeping the walk's profile.
struct result_stats_sink : profile_hooks {
  static constexpr bool sees_every_child = false;
  subtree_skipping skipping;
  result_file &out;
  void operator()(child_view &c) {
    if (!selected(c.counters())) return;
    treat(c.record(), out);
    profile->line(c.counters().genus);
  }
  void skipped(ind_t, ind_t) {}
};

}  // namespace

void explore(int m, int k, const walk_kind &kind, result_file &out, run_stats *stats) {
  subtree_skipping skipping{!kind.exhaustive, 0};
  if (stats)
    walk_children(start_semigroup(m, k), result_stats_sink{{stats}, skipping, out}, stop_when_failed{out});
  else
    walk_children(start_semigroup(m, k), result_sink{skipping, out}, stop_when_failed{out});
}

double estimated_size(int m, int k, bool exhaustive) {
  return quick_subtree_estimate(start_semigroup(m, k), 1024, 1, subtree_skipping{!exhaustive, 0});
}
