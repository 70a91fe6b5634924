#include "search.hpp"

#include <cerrno>
#include <cstring>
#include <iostream>

#include "filter.hpp"
#include "plan_run.hpp"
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
  void operator()(child_view &c) const {
    if (selected(c.counters())) treat(c.record());
  }
  void skipped(ind_t, ind_t) const {}
};

// The same, keeping the walk's profile.
struct result_stats_sink {
  static constexpr bool sees_every_child = false;
  static constexpr bool counts_nodes = true;
  run_stats &stats;
  void operator()(child_view &c) {
    if (!selected(c.counters())) return;
    treat(c.record());
    stats.line(c.counters().genus);
  }
  void skipped(ind_t, ind_t) {}
  void node_done(ind_t g, ind_t children, ind_t pushed) { stats.node_done(g, children, pushed); }
  void node_pruned(ind_t g) { stats.node_pruned(g); }
};

}  // namespace

void walk_children(monoid m) { walk_children(m, result_sink{}); }

void explore(int m, int k, run_stats *stats) {
  if (stats)
    walk_children(start_semigroup(m, k), result_stats_sink{*stats});
  else
    walk_children(start_semigroup(m, k));
}

int explore_journaled(int m, int k, int threads, const std::string &journal, run_stats *stats) {
  walk_plan plan = make_plan(start_semigroup(m, k));
  journal_identity id = identity_of(plan, m, k, stats != nullptr);
  journal_state state;
  std::string why;
  journal_load loaded = load_journal(journal, id, state, why);
  if (loaded == journal_load::refused) {
    std::cerr << "Journal " << journal << " " << why << std::endl;
    return 2;
  }
  if (!open_result_file(loaded == journal_load::loaded ? state.file_length : keep_nothing)) return 2;
  plan_writer writer(plan, id, journal, state, file);
  auto saved = [&](bool now) {
    if (writer.advance(now)) return true;
    int err = errno;
    std::cerr << "Cannot write journal " << journal << ": " << std::strerror(err) << std::endl;
    return false;
  };
  if (!saved(true)) return 2;
  for (size_t i = 0; i < plan.items.size(); i++) {
    if (!plan.items[i].is_task || writer.is_done(i)) continue;
    std::vector<result_line_text> lines;
    run_stats task_stats;
    walk_task(plan.items[i].node, threads, lines, stats ? &task_stats : nullptr);
    writer.complete(i, std::move(lines), task_stats);
    if (!saved(false)) return 2;
  }
  if (!saved(true)) return 2;
  if (stats) *stats = writer.profile();
  return 0;
}
