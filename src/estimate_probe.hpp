// Random root-to-leaf probes of the walk: Knuth's estimator of the size of a
// backtrack tree. A probe goes down from the start node one pushed child at a
// time, each drawn with a known probability; the inverse of the probability
// of the path to a node, times the node's number of children, is an unbiased
// estimate of the children treated at the next genus, and the mean over the
// probes is the estimate.
#pragma once

#include <algorithm>
#include <functional>
#include <cmath>
#include <cstdint>
#include <vector>

#include "filter.hpp"
#include "monoid.hpp"
#include "walk.hpp"

// xoshiro256** seeded through splitmix64: the same numbers for a seed with
// any compiler and standard library, unlike the std distributions.
class probe_random {
 public:
  explicit probe_random(uint64_t seed) {
    for (uint64_t &w : s_) {
      seed += 0x9e3779b97f4a7c15;
      uint64_t z = seed;
      z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
      z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
      w = z ^ (z >> 31);
    }
  }

  uint64_t next() {
    uint64_t result = rotl(s_[1] * 5, 7) * 9, t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
  }

  // Uniform in [0, 1), on the multiples of 2^-53.
  double unit() { return double(next() >> 11) * 0x1p-53; }

 private:
  static uint64_t rotl(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }
  uint64_t s_[4];
};

// A popped node that is not cut has all its generators from the conductor on
// as children, and pushes the first of them that the pruning rule lets
// through, none at the last level.
struct branching {
  ind_t children, open, pushed;
};

// A node whose subtree the walk leaves out has no children here. As in the
// walk, clear_from is what is known of the node's chain: a first child
// inherits its parent's, so that a chain is evaluated once.
template <ind_t bound>
branching branching_of(const monoid &node, const subtree_skipping &skipping, const read_extent<bound> &extent,
                       int64_t &clear_from) {
  ind_t open = cut(node) ? 0 : open_positions(node);
  if (leaves_out<bound>(node, skipping, extent, clear_from)) return {0, open, 0};
  generator_iter<CHILDREN> it(node);
  ind_t children = generators_left(it);
  return {children, open, node.genus < bound - 1 ? std::min(children, open) : 0};
}

// Uniform choices among the pushed children make hopeless estimates here:
// most children die out within a few levels while a few lines of descent run
// down to the bound, so a probe almost never meets the nodes that hold most
// of the tree (from 10,000 probes, treewalk_80 would get a sixteenth of the
// children for m = 16, k = 2 and a thousandth for m = 19, k = 1, with
// standard errors that look fine). The probe therefore draws each child with
// probability proportional to the size of its subtree as a model predicts it,
// and divides by that probability: any choice of positive probabilities
// keeps the estimate unbiased, and the closer they follow the true sizes the
// smaller its variance.
//
// The model: a node with n children, o open positions (3 * (left_primitive +
// pos) < min) and L levels left above the last has children j < min(n, o)
// with o - j open positions and n - j - 1 children, one more when gen + min
// becomes a generator, which the model takes to happen with probability q.
// The children treated below it number
//   C(n, o, 0) = n,  C(n, o, L) = n + sum_j q C(n-j, o-j, L-1) + (1-q) C(n-j-1, o-j, L-1).
// Every child's n is known exactly from its parent; only the levels below
// are modelled. q near 0.85 gave the smallest standard errors on the walks
// tried; 0.5 gives up to ten times larger ones.
class subtree_model {
 public:
  static constexpr double q = 0.85;

  subtree_model(ind_t min, ind_t levels)
      : n_max_(min + 1), o_max_((min + 2) / 3), levels_(levels + 1),
        table_(levels_ * (o_max_ + 1) * (n_max_ + 1)) {
    for (ind_t L = 0; L < levels_; L++)
      for (ind_t o = 0; o <= o_max_; o++)
        for (ind_t n = 0; n <= n_max_; n++) {
          double c = double(n);
          if (L > 0)
            for (ind_t j = 0; j < std::min(n, o); j++)
              c += q * at(n - j, o - j, L - 1) + (1 - q) * at(n - j - 1, o - j, L - 1);
          entry(n, o, L) = c;
        }
  }

  // Zero exactly when there are no children.
  double operator()(ind_t children, ind_t open, ind_t levels) const {
    return at(std::min(children, n_max_), std::min(open, o_max_), std::min(levels, levels_ - 1));
  }

 private:
  double at(ind_t n, ind_t o, ind_t L) const { return table_[(L * (o_max_ + 1) + o) * (n_max_ + 1) + n]; }
  double &entry(ind_t n, ind_t o, ind_t L) { return table_[(L * (o_max_ + 1) + o) * (n_max_ + 1) + n]; }

  ind_t n_max_, o_max_, levels_;
  std::vector<double> table_;
};

// Sample mean and variance, one value at a time (Welford).
struct sample_moments {
  double n = 0, mean = 0, m2 = 0;
  void add(double x) {
    n++;
    double d = x - mean;
    mean += d / n;
    m2 += d * (x - mean);
  }
  // NaN for a single value.
  double standard_error() const { return n > 1 ? std::sqrt(m2 / (n - 1) / n) : NAN; }
};

// A probe draws its children either by the model or uniformly among those
// with children, the one or the other for the whole probe. Drawn by the
// model, deep genera, which hold nearly all of a large walk, are estimated
// well and the genera just below the exact top badly (their children lie
// mostly in subtrees that die out soon); drawn uniformly, the other way
// round. Weighted by the mixture (the balance heuristic of multiple
// importance sampling), each genus gets at most twice the variance of the
// better way for it.
constexpr double default_model_share = 0.5;

// A path's probabilities under the two ways, and the weight of its last node.
struct path_odds {
  double model_share;
  double log_model = 0, log_uniform = 0;

  // 1 / (share * P_model + (1 - share) * P_uniform), from logarithms: deep
  // paths have probabilities far below the smallest double.
  double weight() const {
    double a = model_share > 0 ? std::log(model_share) + log_model : -INFINITY;
    double b = model_share < 1 ? std::log1p(-model_share) + log_uniform : -INFINITY;
    double hi = std::max(a, b);
    return std::exp(-hi) / (1 + std::exp(std::min(a, b) - hi));
  }
  void step(double p_model, double p_uniform) {
    log_model += std::log(p_model);
    log_uniform += std::log(p_uniform);
  }
};

// Follows one random path down from `from`, reached with the odds given,
// drawing children by the model or uniformly, and calls step(node, weight,
// branching, grandchildren, clear_from) for every popped node on it, `from`
// first: weight is the inverse of the probability of the path to the node,
// grandchildren the children of all its pushed children, which are known
// from the node alone, and clear_from what the walk knows there of its
// chain. The records are built as the walk builds them, so a node handed to
// step can be walked further.
template <ind_t bound, class Step>
void probe_once(const monoid &from, int64_t from_clear, path_odds odds, bool by_model, const subtree_model &model,
                probe_random &random, const read_extent<bound> &extent, const subtree_skipping &skipping,
                monoid (&buffers)[3], Step &&step) {
  if (cut(from)) return;  // only the start node can be cut
  constexpr ind_t most_pushed = (max_multiplicity + 2) / 3;
  ind_t gens[most_pushed];
  double size[most_pushed];
  int64_t clear[most_pushed];
  const monoid *node = &from;
  int64_t node_clear = from_clear;
  for (int next = 0;; next ^= 1) {
    branching b = branching_of<bound>(*node, skipping, extent, node_clear);
    ind_t levels = bound - 2 - node->genus;  // of each child, when there are pushed children
    generator_iter<CHILDREN> it(*node);
    double sum = 0;
    ind_t grandchildren = 0, live = 0;
    for (ind_t j = 0; j < b.pushed; j++) {
      it.move_next();
      gens[j] = it.get_gen();
      ind_t children = b.children - j - 1 + (node->decs[gens[j] + node->min] == 2);
      clear[j] = chain_of_child(j, node_clear);
      if (children && skipping.on) {  // a child whose subtree is left out has none
        build_child(buffers[2], *node, gens[j], j, extent.blocks(gens[j] + 1, node->genus + 1));
        if (leaves_out<bound>(buffers[2], skipping, extent, clear[j])) children = 0;
      }
      grandchildren += children;
      live += children != 0;
      size[j] = model(children, b.open - j, levels);
      sum += size[j];
    }
    step(*node, odds.weight(), b, grandchildren, node_clear);
    // A child without children adds nothing below: it is never drawn, and
    // the model puts it, and only it, at zero.
    if (live == 0) return;
    ind_t pos = 0;
    if (by_model) {
      double u = random.unit() * sum, below = 0;
      while (pos + 1 < b.pushed && u >= below + size[pos]) below += size[pos++];
    } else {
      for (ind_t n = ind_t(random.unit() * double(live)); size[pos] == 0 || n-- > 0;) pos++;
    }
    while (size[pos] == 0) pos--;  // u rounded up to the sum
    odds.step(size[pos] / sum, 1.0 / double(live));
    build_child(buffers[next], *node, gens[pos], pos, extent.blocks(gens[pos] + 1, node->genus + 1));
    node = &buffers[next];
    node_clear = clear[pos];
  }
}

// Below this many lines of descent carrying a genus, its error is widened.
constexpr double most_lines = 16;

struct walk_estimate {
  uint64_t probes = 0;
  ind_t start_genus = 0;
  // Children treated of each genus (index: genus, up to the bound), and in all.
  std::vector<double> children, error;
  // Probes that reached each genus (that treated children there), and the
  // effective number of distinct nodes two genera up through which they did.
  std::vector<uint64_t> reached, lines;
  // The standard error of each genus, before widening.
  std::vector<double> sample_error;
  double total = 0, total_error = 0;
  // Children up to this genus are counted, not estimated: every node above
  // it is expanded in turn. The probes start from the `frontier` nodes of the
  // genus before; with none, the whole walk is counted.
  ind_t exact_genus = 0;
  size_t frontier = 0;
};

// The last level that estimate_walk expands in full: its nodes, what is
// known of each one's chain, and their branchings.
struct exact_level {
  std::vector<monoid> nodes;
  std::vector<int64_t> clears;
  std::vector<branching> branchings;
};

// Expands the top of the tree from start, level by level, adding the
// children of each genus to e, until a level pushes more than exact_nodes
// nodes; false when none is pushed, the whole walk counted.
template <ind_t bound>
bool count_top_levels(const monoid &start, const subtree_skipping &skipping, const read_extent<bound> &extent,
                      size_t exact_nodes, walk_estimate &e, exact_level &level) {
  level.nodes = {start};
  level.clears = {chain_unknown};
  std::vector<monoid> next;
  std::vector<int64_t> next_clears;
  for (;;) {
    size_t pushed = 0;
    level.branchings.clear();
    for (size_t i = 0; i < level.nodes.size(); i++) {
      branching b = branching_of<bound>(level.nodes[i], skipping, extent, level.clears[i]);
      level.branchings.push_back(b);
      e.children[level.nodes[i].genus + 1] += double(b.children);
      pushed += b.pushed;
    }
    e.exact_genus = level.nodes[0].genus + 1;
    if (pushed == 0) {  // the whole walk
      e.exact_genus = bound;
      for (double n : e.children) e.total += n;
      return false;
    }
    if (pushed > exact_nodes) return true;
    next.clear();
    next_clears.clear();
    for (size_t i = 0; i < level.nodes.size(); i++) {
      const monoid &node = level.nodes[i];
      generator_iter<CHILDREN> it(node);
      for (ind_t pos = 0; pos < level.branchings[i].pushed; pos++) {
        it.move_next();
        ind_t gen = it.get_gen();
        next.emplace_back();
        build_child(next.back(), node, gen, pos, extent.blocks(gen + 1, node.genus + 1));
        next_clears.push_back(chain_of_child(pos, level.clears[i]));
      }
    }
    std::swap(level.nodes, next);
    std::swap(level.clears, next_clears);
  }
}

// The frontier nodes that probes start from, those the model puts anything
// below (their own children left out), and the running sums of what it puts
// there, by which a probe draws its start.
struct probe_starts {
  std::vector<size_t> live;
  std::vector<double> below;
  double sum = 0;
};

template <ind_t bound>
probe_starts probe_starts_of(const exact_level &level, const subtree_model &model) {
  probe_starts starts;
  for (size_t i = 0; i < level.nodes.size(); i++) {
    const branching &b = level.branchings[i];
    double size = model(b.children, b.open, bound - 1 - level.nodes[i].genus) - double(b.children);
    if (size == 0) continue;
    starts.live.push_back(i);
    starts.below.push_back(starts.sum += size);
  }
  return starts;
}

// What the probes saw: the children of each genus and of the whole walk
// below the frontier, and, at each genus, the values of the nodes met.
struct probe_sample {
  std::vector<sample_moments> by_genus;
  sample_moments total;
  std::vector<std::vector<double>> lines_seen;
};

// Asked every `every` probes with the probes run and the estimate of the
// whole walk so far (counted levels and probes): whether to go on. Without
// one, every probe asked for is run.
struct probe_budget {
  static constexpr uint64_t every = 32;
  std::function<bool(uint64_t done, double total)> go_on;
};

// Runs the probes from the frontier, counting in e the probes that reach
// each genus.
template <ind_t bound>
probe_sample run_probes(const exact_level &level, const probe_starts &starts, uint64_t probes, uint64_t seed,
                        double model_share, const subtree_model &model, const read_extent<bound> &extent,
                        const subtree_skipping &skipping, walk_estimate &e, double exact_total = 0,
                        const probe_budget *budget = nullptr) {
  const std::vector<size_t> &live = starts.live;
  const std::vector<double> &below = starts.below;
  probe_random random(seed);
  monoid buffers[3];
  probe_sample sample;
  sample.by_genus.resize(bound + 1);
  sample.lines_seen.resize(bound + 1);
  std::vector<double> value(bound + 1, 0.0);
  for (uint64_t p = 0; p < probes && !live.empty(); p++) {
    if (budget && p % probe_budget::every == 0 && p > 0 &&
        !budget->go_on(p, exact_total + sample.total.mean)) {
      e.probes = p;
      break;
    }
    bool by_model = random.unit() < model_share;
    size_t i = size_t(random.unit() * double(live.size()));
    if (by_model)
      i = size_t(std::upper_bound(below.begin(), below.end(), random.unit() * starts.sum) - below.begin());
    if (i == live.size()) i--;  // rounded up to the sum
    path_odds odds{model_share};
    odds.step((below[i] - (i ? below[i - 1] : 0.0)) / starts.sum, 1.0 / double(live.size()));
    double probe_sum = 0;
    probe_once<bound>(level.nodes[live[i]], level.clears[live[i]], odds, by_model, model, random, extent, skipping,
                      buffers, [&](const monoid &node, double weight, const branching &, ind_t grandchildren, int64_t) {
                        // Each node's children are counted with those of its
                        // siblings, at its parent: unbiased, and with a smaller
                        // variance than the node's own count. A path meets each
                        // genus once.
                        if (!grandchildren) return;
                        value[node.genus + 2] = weight * double(grandchildren);
                        probe_sum += value[node.genus + 2];
                      });
    // Genera the probe did not reach count as zero.
    for (ind_t g = e.exact_genus + 1; g <= bound; g++) {
      sample.by_genus[g].add(value[g]);
      if (value[g] > 0) {
        e.reached[g]++;
        // The path to a node is unique and so is its value: equal values
        // are the same node.
        sample.lines_seen[g].push_back(value[g]);
      }
      value[g] = 0;
    }
    sample.total.add(probe_sum);
  }
  return sample;
}

// The children, lines and errors of the genera below the frontier, from the
// probes' sample.
//
// Deep genera are reached through few lines of descent, and the lines
// that no probe met are missing from both the mean and the spread: the
// sample's standard error can be far too small there (treewalk_100, 19 1,
// genus 95: 17.7 +- 1.8 from one line, 62 in the walk). Each genus's
// error is therefore widened to at least the relative error of the genus
// above it, whose nodes carry its children, and to 3 / sqrt(lines) of the
// estimate when its probes went through fewer than most_lines lines.
template <ind_t bound>
void estimate_deep_genera(probe_sample &sample, walk_estimate &e) {
  double relative = 0;
  for (ind_t g = e.exact_genus + 1; g <= bound; g++) {
    double mean = sample.by_genus[g].mean, error = sample.by_genus[g].standard_error();
    e.children[g] = mean;
    e.sample_error[g] = error;
    // The effective number of lines: the distinct nodes, each counted by its
    // share of what they carry, so that one line carrying nearly all counts once.
    std::vector<double> &seen = sample.lines_seen[g];
    std::sort(seen.begin(), seen.end());
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    double sum = 0, squares = 0;
    for (double v : seen) sum += v, squares += v * v;
    double lines = squares > 0 ? sum * sum / squares : 0;
    e.lines[g] = uint64_t(lines);
    if (mean > 0 && !std::isnan(error)) {
      error = std::max(error, relative * mean);
      if (lines < most_lines) error = std::max(error, 3 * mean / std::sqrt(lines));
      relative = error / mean;
    }
    e.error[g] = error;
  }
}

// The walk_children<bound> walk from start. The top of the tree, level by
// level as long as a level has at most exact_nodes nodes, is expanded in
// full, so that its genera are counted and a small walk is counted whole.
// From the last such level on, `probes` probes estimate the rest, each
// starting at one of its nodes drawn, by the model or uniformly as the probe
// draws its children, among those with anything below. With a budget, the
// probes stop where it says (e.probes: those run).
template <ind_t bound = genus_bound>
walk_estimate estimate_walk(const monoid &start, uint64_t probes, uint64_t seed, size_t exact_nodes = 4096,
                            double model_share = default_model_share, subtree_skipping skipping = {},
                            const probe_budget *budget = nullptr) {
  walk_estimate e;
  e.probes = probes;
  e.start_genus = start.genus;
  e.exact_genus = start.genus + 1;
  e.children.assign(bound + 1, 0.0);
  e.error.assign(bound + 1, 0.0);
  e.reached.assign(bound + 1, 0);
  e.lines.assign(bound + 1, 0);
  e.sample_error.assign(bound + 1, 0.0);
  if (cut(start)) return e;

  const subtree_model model(start.min, bound - 1);
  const read_extent<bound> extent(start.min);
  exact_level level;
  if (!count_top_levels<bound>(start, skipping, extent, exact_nodes, e, level)) return e;
  e.frontier = level.nodes.size();
  probe_starts starts = probe_starts_of<bound>(level, model);
  double exact_total = 0;
  for (double n : e.children) exact_total += n;
  probe_sample sample =
      run_probes<bound>(level, starts, probes, seed, model_share, model, extent, skipping, e, exact_total, budget);
  estimate_deep_genera<bound>(sample, e);
  e.total = exact_total + sample.total.mean;
  e.total_error = sample.total.standard_error();
  return e;
}
