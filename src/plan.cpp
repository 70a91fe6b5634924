#include "plan.hpp"

#include <fstream>
#include <sstream>

#include "filter.hpp"
#include "parallel_walk.hpp"
#include "walk.hpp"

namespace {

constexpr int start_probes = 4096, probes_per_node = 16;
// A task is worth handing out from about this many children on.
constexpr double smallest_budget = 1 << 17;

uint64_t seed_of(const monoid &m);

// Lines of the children treated in the upper part, and the profile there.
struct upper_sink : profile_hooks {
  static constexpr bool sees_every_child = false;
  subtree_skipping skipping;
  walk_plan &plan;
  void operator()(child_view &c) {
    if (!selected(c.counters())) return;
    const monoid &r = c.record();
    if (plan.items.empty() || plan.items.back().is_task) plan.items.push_back({false, {}, {}});
    plan.items.back().lines.push_back({line_text(r), is_counterexample(r)});
    profile->line(r.genus);
  }
  void skipped(ind_t, ind_t) {}
};

// Takes every popped node whose subtree is small enough. One that the walk
// cuts or leaves out (estimated at nothing) it leaves to the walk.
struct small_subtree_taker {
  static constexpr bool can_split = true;
  walk_plan &plan;
  const monoid &start;
  subtree_skipping skipping;
  bool wanted() const { return false; }
  void split(const monoid &) {}
  bool popped(const monoid &node) {
    if (&node == &start || node.genus == start.genus) return false;
    double size = estimate_walk(node, probes_per_node, seed_of(node), skipping);
    if (size == 0 || (node.genus < genus_bound - 1 && size > plan.budget)) return false;
    plan.tasks++;
    plan.items.push_back({true, {}, node});
    return true;
  }
};

constexpr uint64_t hash_start = 0xcbf29ce484222325ull;

uint64_t mix(uint64_t h, uint64_t x) { return (h ^ x) * 0x100000001b3ull; }

// A node's counters, which tell it from its siblings and cousins.
uint64_t mix_counters(uint64_t h, const monoid &m) {
  for (ind_t x : {m.conductor, m.genus, m.left, m.e, m.left_primitive, m.wilf}) h = mix(h, x);
  return h;
}

uint64_t seed_of(const monoid &m) { return mix_counters(hash_start, m); }

// splitmix64: the same numbers everywhere.
struct random_source {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  double unit() { return double(next() >> 11) * 0x1.0p-53; }  // in [0, 1)
};

}  // namespace

// Knuth's estimator stays unbiased whatever the probabilities of the choices
// are, and its variance is least when they follow the subtrees' sizes. Here
// nearly all the work lies below the first children: the child at position i
// has i fewer children to expand than the first, and with d levels to go a
// subtree grows about like d to the power of that number, so siblings differ
// by a factor near d. A uniform choice misses the work by orders of
// magnitude; a probe takes position i with probability proportional to q^i,
// q = 1 / (1 + d / 4), which measured best across the builds.
static double position_ratio(ind_t genus) { return 1.0 / (1.0 + double(genus_bound - 1 - genus) / 4); }

double estimate_walk(const monoid &node, int probes, uint64_t seed, const subtree_skipping &skipping) {
  random_source rng{seed};
  const read_extent<genus_bound> extent(node.min);
  double sum = 0;
  monoid a, b;
  for (int p = 0; p < probes; p++) {
    const monoid *x = &node;
    monoid *next = &a;
    double weight = 1;
    while (!cut(*x) && !leaves_out<genus_bound>(*x, skipping, extent)) {
      ind_t children = x->e - x->left_primitive;  // the generators from the conductor on
      sum += weight * double(children);
      if (x->genus >= genus_bound - 1) break;
      ind_t expanded = (x->min - 3 * x->left_primitive + 2) / 3;
      ind_t pushed = children < expanded ? children : expanded;
      if (pushed == 0) break;
      // Position i with probability q^i (1 - q) / (1 - q^pushed).
      double q = position_ratio(x->genus), q_pushed = 1;
      for (ind_t i = 0; i < pushed; i++) q_pushed *= q;
      double total = (1 - q_pushed) / (1 - q);
      double u = rng.unit() * total, step = 1;
      ind_t pick = 0;
      while (pick + 1 < pushed && u >= step) u -= step, step *= q, pick++;
      generator_iter<CHILDREN> g(*x);
      for (ind_t i = 0; i <= pick; i++) g.move_next();
      build_child(*next, *x, g.get_gen(), pick, extent.blocks(g.get_gen() + 1, x->genus + 1));
      weight *= total / step;
      x = next;
      next = next == &a ? &b : &a;
    }
  }
  return sum / probes;
}

walk_plan make_plan(const monoid &start, const subtree_skipping &skipping, size_t tasks) {
  walk_plan plan;
  plan.skipping = skipping;
  plan.budget = estimate_walk(start, start_probes, seed_of(start), skipping) / double(tasks);
  if (plan.budget < smallest_budget) plan.budget = smallest_budget;
  walk_children(start, upper_sink{{&plan.upper}, skipping, plan}, small_subtree_taker{plan, start, skipping});
  plan.digest = mix(mix(hash_start, plan.tasks), skipping.on);
  for (const plan_item &item : plan.items)
    plan.digest = item.is_task ? mix_counters(plan.digest, item.node) : mix(plan.digest, item.lines.size());
  return plan;
}

namespace {

template <bool with_profile>
struct task_sink : profile_hooks {
  static constexpr bool sees_every_child = false;
  static constexpr bool counts_nodes = with_profile;
  subtree_skipping skipping;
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

template <bool with_profile>
uint64_t walk_alone(const monoid &node, const subtree_skipping &skipping, std::vector<result_line_text> &lines,
                    run_stats *stats) {
  task_sink<with_profile> sink{{stats}, skipping, lines};
  walk_children(node, sink);
  return sink.children;
}

}  // namespace

uint64_t walk_task(const monoid &node, int threads, const subtree_skipping &skipping,
                   std::vector<result_line_text> &lines, run_stats *stats) {
  if (threads <= 1)
    return stats ? walk_alone<true>(node, skipping, lines, stats) : walk_alone<false>(node, skipping, lines, nullptr);
  // Lines come back through a string stream, in order.
  std::stringstream out;
  parallel_options opt;
  opt.count = true;
  opt.stats = stats;
  opt.report_counterexamples = false;  // reported when they reach the result file
  opt.skipping = skipping;
  uint64_t children = walk_in_parallel(node, threads, out, opt).children;
  for (std::string line; std::getline(out, line);) {
    bool negative = line.compare(0, 5, "w = -") == 0;
    lines.push_back({line, negative});
  }
  return children;
}
