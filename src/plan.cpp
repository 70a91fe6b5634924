#include "plan.hpp"

#include <fstream>
#include <sstream>

#include "filter.hpp"
#include "parallel_walk.hpp"
#include "walk.hpp"

std::string line_text(const monoid &m) {
  std::ostringstream s;
  result_line(m, s);
  return s.str();
}

namespace {

// Lines of the children treated above the frontier, and the profile there.
struct upper_sink {
  static constexpr bool sees_every_child = false;
  static constexpr bool counts_nodes = true;
  walk_plan &plan;
  void operator()(child_view &c) {
    if (!selected(c.counters())) return;
    const monoid &r = c.record();
    if (plan.items.empty() || plan.items.back().is_task) plan.items.push_back({false, {}, {}});
    plan.items.back().lines.push_back({line_text(r), is_counterexample(r)});
    plan.upper.line(r.genus);
  }
  void skipped(ind_t, ind_t) {}
  void node_done(ind_t g, ind_t children, ind_t pushed) { plan.upper.node_done(g, children, pushed); }
  void node_pruned(ind_t g) { plan.upper.node_pruned(g); }
};

// Takes every node popped at the frontier.
struct frontier_taker {
  static constexpr bool can_split = true;
  walk_plan &plan;
  bool keep;  // false: count only
  bool wanted() const { return false; }
  void split(const monoid &) {}
  bool popped(const monoid &node) {
    if (node.genus < plan.frontier) return false;
    plan.tasks++;
    if (keep) plan.items.push_back({true, {}, node});
    return true;
  }
};

struct count_only_sink {
  static constexpr bool sees_every_child = false;
  void operator()(child_view &) {}
  void skipped(ind_t, ind_t) {}
};

uint64_t mix(uint64_t h, uint64_t x) { return (h ^ x) * 0x100000001b3ull; }

}  // namespace

walk_plan make_plan(const monoid &start, size_t min_tasks) {
  // The first frontier wide enough; a narrow tree gets its widest one.
  ind_t best = start.genus + 1;
  size_t best_tasks = 0;
  for (ind_t g = start.genus + 1; g < genus_bound; g++) {
    walk_plan count;
    count.frontier = g;
    walk_children(start, count_only_sink{}, frontier_taker{count, false});
    if (count.tasks > best_tasks) best = g, best_tasks = count.tasks;
    if (count.tasks >= min_tasks) break;
  }
  walk_plan plan;
  plan.frontier = best;
  walk_children(start, upper_sink{plan}, frontier_taker{plan, true});
  plan.digest = mix(mix(0xcbf29ce484222325ull, plan.frontier), plan.tasks);
  for (const plan_item &item : plan.items) {
    if (item.is_task)
      for (ind_t x : {item.node.conductor, item.node.genus, item.node.left, item.node.e,
                      item.node.left_primitive, item.node.wilf})
        plan.digest = mix(plan.digest, x);
    else
      plan.digest = mix(plan.digest, item.lines.size());
  }
  return plan;
}

namespace {

struct task_sink {
  static constexpr bool sees_every_child = false;
  static constexpr bool counts_nodes = true;
  std::vector<result_line_text> &lines;
  run_stats &stats;
  void operator()(child_view &c) {
    if (!selected(c.counters())) return;
    const monoid &r = c.record();
    lines.push_back({line_text(r), is_counterexample(r)});
    stats.line(r.genus);
  }
  void skipped(ind_t, ind_t) {}
  void node_done(ind_t g, ind_t children, ind_t pushed) { stats.node_done(g, children, pushed); }
  void node_pruned(ind_t g) { stats.node_pruned(g); }
};

}  // namespace

void walk_task(const monoid &node, int threads, std::vector<result_line_text> &lines,
               run_stats &stats) {
  if (threads <= 1) {
    walk_children(node, task_sink{lines, stats});
    return;
  }
  // Lines come back through a string stream, in order.
  std::stringstream out;
  parallel_options opt;
  opt.stats = &stats;
  opt.report_counterexamples = false;  // reported when they reach the result file
  walk_in_parallel(node, threads, out, opt);
  for (std::string line; std::getline(out, line);) {
    bool negative = line.compare(0, 5, "w = -") == 0;
    lines.push_back({line, negative});
  }
}
