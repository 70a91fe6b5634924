#include "plan.hpp"

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "digest.hpp"
#include "estimate_probe.hpp"
#include "filter.hpp"
#include "walk.hpp"

namespace {

// A probe costs about what the walk spends on as many nodes, and a plan
// probes every node it decides: with 16 per node the plan took a third of
// the skipping walk's time. A rough estimate is mostly enough, since a task
// found too large is split among the threads of its process that would
// wait. But a few probes mostly miss the rare lines of descent that hold
// nearly all of a subtree and put it far too low, and over MPI a task is
// not split across processes: a node within confirm_depth levels of the
// start, where such a task would be largest, becomes a task only when
// confirm probes agree (plan_probes holds the numbers). (In the 100 build's
// 50 1, four probes made a task of 1.6e8 children estimated at 3.9e5, most
// of the walk; confirmed, the largest is 3.4e7.)
constexpr int confirm_depth = 8;
// A task is worth handing out from about this many children on.
constexpr double smallest_budget = 1 << 18;

uint64_t seed_of(const monoid &node);

// Deciders posted besides the caller: enough for the threads of a process.
constexpr int deciders = 64;

// A node of the upper part that the walk pops: a task, or expanded, with
// the lines of its children and the nodes it pushed, in the order the walk
// pops them.
struct upper_node {
  monoid node;
  bool task = false;
  std::vector<result_line_text> lines;
  std::vector<std::unique_ptr<upper_node>> children;  // the nodes it pushed
  double estimated_children = 0;  // of a task
  bool pruned = false, skipped = false;  // for the profile
  ind_t treated = 0, kept = 0;
};

struct undecided {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<upper_node *> nodes;
  size_t deciding = 0;
  std::function<void(upper_node *)> decide;  // called only while nodes are left
  // Decides nodes until none is left and none is being decided.
  void decide_all() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return !nodes.empty() || deciding == 0; });
      if (nodes.empty()) return;
      upper_node *u = nodes.back();
      nodes.pop_back();
      deciding++;
      lock.unlock();
      decide(u);
      lock.lock();
      deciding--;
      for (auto &c : u->children) nodes.push_back(c.get());
      if (!u->children.empty() || deciding == 0) changed.notify_all();
    }
  }
};

// The expansion of one node: the lines of its children, and what the
// profile records of it.
struct expansion_sink {
  static constexpr bool sees_every_child = false;
  static constexpr bool counts_nodes = true;
  subtree_skipping skipping;
  upper_node &u;
  void operator()(child_view &c) {
    if (selected(c.counters())) u.lines.push_back(line_of(c.record()));
  }
  void skipped(ind_t, ind_t) {}
  void node_done(ind_t, ind_t children, ind_t pushed) { u.treated = children, u.kept = pushed; }
  void node_pruned(ind_t) { u.pruned = true; }
  void node_skipped(ind_t) { u.skipped = true; }
};

// Expands the walk's first node only, and keeps every node it pushes.
struct first_node_only {
  static constexpr bool can_split = true;
  upper_node &u;
  bool first = true;
  bool wanted() const { return false; }
  void split(const monoid &) {}
  bool popped(const monoid &node) {
    if (std::exchange(first, false)) return false;
    u.children.push_back(std::make_unique<upper_node>());
    u.children.back()->node = node;
    return true;
  }
};

void expand(upper_node &u, const subtree_skipping &skipping) {
  walk_children(u.node, expansion_sink{skipping, u}, first_node_only{u});
}

// A node's counters, which tell it from its siblings and cousins.
uint64_t mix_counters(uint64_t h, const monoid &node) {
  for (ind_t x : {node.conductor, node.genus, node.left, node.e, node.left_primitive, node.wilf}) h = digest_word(h, x);
  return h;
}

uint64_t seed_of(const monoid &node) { return mix_counters(digest_start, node); }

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

double quick_subtree_estimate(const monoid &node, int probes, uint64_t seed, const subtree_skipping &skipping) {
  probe_random rng(seed);
  const read_extent<genus_bound> extent(node.min);
  double sum = 0;
  monoid a, b;
  for (int p = 0; p < probes; p++) {
    const monoid *x = &node;
    monoid *next = &a;
    double weight = 1;
    // What is known of the chain: a probe mostly takes first children, and
    // the chain bound, the dearest test, is then evaluated once per chain
    // as the walk does, not at every node.
    int64_t clear_from = chain_unknown;
    while (!cut(*x) && !leaves_out<genus_bound>(*x, skipping, extent, clear_from)) {
      ind_t children = x->e - x->left_primitive;  // the generators from the conductor on
      sum += weight * double(children);
      if (x->genus >= genus_bound - 1) break;
      ind_t expanded = open_positions(*x);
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
      clear_from = chain_of_child(pick, clear_from);
      x = next;
      next = next == &a ? &b : &a;
    }
  }
  return sum / probes;
}

namespace {

// The items below u, in the walk's order: the lines of an expanded node's
// children, then the nodes it pushed as the walk pops them.
void add_items(walk_plan &plan, const upper_node &u, int subtree) {
  if (u.task) {
    plan.tasks++;
    plan.items.push_back({true, {}, u.node, u.estimated_children, subtree});
    return;
  }
  if (u.pruned)
    plan.upper.node_pruned(u.node.genus);
  else if (u.skipped)
    plan.upper.node_skipped(u.node.genus);
  else
    plan.upper.node_done(u.node.genus, u.treated, u.kept);
  for (const result_line_text &l : u.lines) {
    if (plan.items.empty() || plan.items.back().is_task) plan.items.push_back({false, {}, {}});
    plan.items.back().lines.push_back(l);
    plan.upper.line(u.node.genus + 1);
  }
  for (size_t i = 0; i < u.children.size(); i++) add_items(plan, *u.children[i], subtree < 0 ? int(i) : subtree);
}

}  // namespace

size_t plan_tasks_for(long workers) {
  size_t w = 16;
  while (long(w) < workers && w < (size_t(1) << 40)) w *= 2;
  return 64 * w;
}

long plan_workers_of(size_t tasks) { return long(tasks / 64); }

walk_plan make_plan(const monoid &start, const subtree_skipping &skipping, size_t tasks, const post_job &post,
                    const plan_probes &probes, const std::atomic<bool> *abandon) {
  walk_plan plan;
  plan.skipping = skipping;
  const subtree_skipping probing = probes.exhaustive ? subtree_skipping{} : skipping;
  // The start's probes in a few jobs, each seeded by its number, so that the
  // budget is the same whoever runs them.
  constexpr int start_jobs = 8;
  double start_size[start_jobs] = {};
  {
    std::mutex mutex;
    std::condition_variable over;
    int left = start_jobs;
    for (int j = 0; j < start_jobs; j++) {
      auto job = [&, j] {
        if (!stop_set(abandon))
          start_size[j] =
              quick_subtree_estimate(start, probes.start / start_jobs, seed_of(start) + uint64_t(j), probing);
        std::lock_guard<std::mutex> lock(mutex);
        if (--left == 0) over.notify_all();
      };
      if (post)
        post(job);
      else
        job();
    }
    std::unique_lock<std::mutex> lock(mutex);
    over.wait(lock, [&] { return left == 0; });
  }
  double size = 0;
  for (double s : start_size) size += s / start_jobs;
  plan.tasks_asked = tasks;
  plan.estimated_children = size;
  // Below the smallest budget a task costs the first process more to hand
  // out than it saves a worker: on many workers a grid of small walks would
  // keep it busier than every worker, so those walks are not divided finer.
  plan.budget = std::max(size / double(tasks), smallest_budget);
  const double budget = plan.budget;

  upper_node root;
  root.node = start;
  expand(root, skipping);
  // The nodes not decided yet, in one list under one lock that every
  // decider takes them from, one at a time, and puts back the children of
  // those it expands: a job per node cost more to hand out than to decide,
  // and kept most threads asleep. Deciders posted late find the list done
  // and return; the list outlives this call for them.
  auto q = std::make_shared<undecided>();
  for (auto &c : root.children) q->nodes.push_back(c.get());
  auto decide = [&](upper_node *u) {
    if (stop_set(abandon)) {
      u->task = true;
      return;
    }
    // A node that the walk cuts or leaves out is estimated at nothing: it is
    // expanded here, to nothing, rather than handed out.
    double size = quick_subtree_estimate(u->node, probes.per_node, seed_of(u->node), probing);
    if (probes.confirm > 0 && size > 0 && size <= budget && u->node.genus < genus_bound - 1 &&
        u->node.genus < start.genus + confirm_depth)
      size = quick_subtree_estimate(u->node, probes.confirm, seed_of(u->node) + 1, probing);
    u->estimated_children = size;
    u->task = size > 0 && (u->node.genus >= genus_bound - 1 || size <= budget);
    if (!u->task) expand(*u, skipping);
  };
  q->decide = decide;
  if (post)
    for (int i = 0; i < deciders; i++) post([q] { q->decide_all(); });
  q->decide_all();
  add_items(plan, root, -1);
  plan.subtrees = root.children.size();

  plan.digest = digest_word(digest_start, plan.tasks);
  for (const plan_item &item : plan.items)
    plan.digest = item.is_task ? mix_counters(plan.digest, item.node) : digest_word(plan.digest, item.lines.size());
  return plan;
}
