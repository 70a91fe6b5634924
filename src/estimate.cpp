#include "estimate.hpp"

#include <atomic>
#include <chrono>
#include <cmath>
#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "estimate_probe.hpp"
#include "filter.hpp"
#include "thread_pool.hpp"
#include "walk.hpp"

namespace {

// The speed is measured on subtrees of the tree itself, so that it reflects
// this tree's mix of expanded, pruned, skipped and last-level children. A
// probe stops at the first node on its path that the subtree model puts at
// subtree_target children or fewer: those nodes form a fixed frontier across
// the tree, so that a subtree's time and children, times the weight of the
// path to it, estimate the time and the children of the whole walk below the
// frontier. The probes draw by the model alone, which reaches each subtree
// about in proportion to its size: the weighted children then vary little
// from one subtree to the next, and a few hundred subtrees give a steady
// figure. A subtree far larger than the model says is stopped at the cap.
constexpr double subtree_target = 2e5;
constexpr uint64_t subtree_cap = 50000;
constexpr size_t fewest_subtrees = 8, most_subtrees = 4096;
constexpr double seconds_per_measure = 0.25;
constexpr double budget_seconds = 1.8;  // of an estimate whose probes are not counted
constexpr uint64_t fewest_probes = 512;
constexpr int most_moves = 12;  // of the frontier, by time_new_walks

struct walk_stopped {};

// As the program's own sink, counting instead of writing; a walk that has
// treated `cap` children is stopped.
struct timing_sink {
  static constexpr bool sees_every_child = false;
  subtree_skipping skipping;
  uint64_t cap;
  uint64_t children = 0, lines = 0;
  void operator()(child_view &c) {
    if (++children > cap) throw walk_stopped{};
    if (selected(c.counters())) lines += c.record().e != 0;
  }
  void skipped(ind_t, ind_t n) { children += n; }
};

struct subtree {
  monoid root;
  double weight;
  // What the walk knows of the root's chain when it reaches it: a subtree
  // walked from nothing would evaluate again what the walk inherits.
  int64_t clear_from;
};

class subtree_source {
 public:
  subtree_source(const monoid &start, uint64_t seed, subtree_skipping skipping)
      : start_(start), skipping_(skipping),
        random_(seed ^ 0x5ca1ab1e0ddba11ull),  // apart from the probes of the estimate
        model_(start.min, genus_bound - 1),
        extent_(start.min) {}

  // Moves the frontier to subtrees the model puts at `factor` times as many
  // children.
  void scale_target(double factor) { target_ *= factor; }

  // A probe ends at the frontier, or above it where nothing lies below (with
  // skipping, often a node whose subtree is left out): that node is then the
  // frontier on this path, so every path still crosses it once.
  bool next(subtree &t) {
    bool found = false, reached = false;
    auto step = [&](const monoid &node, double weight, const branching &b, ind_t, int64_t clear_from) {
      if (reached) return;
      t = {node, weight, clear_from};
      found = true;
      reached = model_(b.children, b.open, genus_bound - 1 - node.genus) <= target_;
    };
    probe_once<genus_bound>(start_, chain_unknown, path_odds{1.0}, true, model_, random_, extent_, skipping_, buffers_, step);
    return found;
  }

 private:
  const monoid &start_;
  subtree_skipping skipping_;
  probe_random random_;
  const subtree_model model_;
  const read_extent<genus_bound> extent_;
  monoid buffers_[3];
  double target_ = subtree_target;
};

struct speed_sample {
  subtree_skipping skipping;
  double children = 0, seconds = 0;
  double weighted_children = 0, weighted_seconds = 0;

  void walk(const subtree &t) {
    using clock = std::chrono::steady_clock;
    timing_sink sink{skipping, subtree_cap};
    auto begin = clock::now();
    try {
      walk_children(t.root, sink, no_split{}, t.clear_from);
    } catch (const walk_stopped &) {
    }
    double spent = std::chrono::duration<double>(clock::now() - begin).count();
    children += double(sink.children);
    seconds += spent;
    weighted_children += t.weight * double(sink.children);
    weighted_seconds += t.weight * spent;
  }
};

// New subtrees, walked one after the other for about `seconds`.
//
// The model knows nothing of the bounds: below a frontier it puts at
// subtree_target children, the skipping walk of the 177 build treats a few
// dozen, and the nodes above the frontier, which no subtree's time counts,
// then hold much of the walk's time (its evaluations), so that the measured
// speed was twice the walk's (177 50 1: 2.0e6 against 1.1e6 children/s).
// A first few subtrees calibrate the frontier: while they are far smaller
// than the target, it moves up by as much and they are drawn again; the
// first few drawn at the frontier kept begin the sample. Where the bounds
// leave out most of the tree the model's sizes are far beyond the walk's,
// and the frontier moves by many orders of magnitude before its subtrees
// hold what the target asks: in 177 60 1 four moves of 4,000 times each
// left them at 50 children, and the speed measured at 2.2 times the walk's;
// the fifth and sixth brought them to 4,000 and 177,000.
speed_sample time_new_walks(subtree_source &source, std::vector<subtree> &roots, double seconds,
                            subtree_skipping skipping) {
  subtree t;
  speed_sample s{skipping};
  for (int moves = 0;; moves++) {
    s = speed_sample{skipping};
    roots.clear();
    while (roots.size() < fewest_subtrees && source.next(t)) {
      roots.push_back(t);
      s.walk(t);
    }
    double mean = roots.empty() ? subtree_target : s.children / double(roots.size());
    if (mean >= subtree_target / 8 || moves == most_moves) break;
    source.scale_target(subtree_target / std::max(mean, 1.0));
  }
  while ((roots.size() < fewest_subtrees || s.seconds < seconds) && roots.size() < most_subtrees &&
         source.next(t)) {
    roots.push_back(t);
    s.walk(t);
  }
  return s;
}

// The same subtrees again, each at most once, from the first-th on, for
// about `seconds`.
speed_sample time_walks(const std::vector<subtree> &roots, size_t first, double seconds, subtree_skipping skipping) {
  speed_sample s{skipping};
  for (size_t i = 0; i < roots.size() && (i == 0 || s.seconds < seconds); i++) s.walk(roots[(first + i) % roots.size()]);
  return s;
}

// Children per second of a walk of the same subtrees on every thread of the
// pool at once, in all: the machine's limit for that many threads, below
// threads times one walk alone when the clock drops under load. Nothing else
// runs on the pool, so that every thread takes one walk.
double speed_at_once(const std::vector<subtree> &roots, thread_pool &pool, subtree_skipping skipping) {
  const int threads = pool.threads();
  std::vector<speed_sample> samples(threads);
  std::atomic<int> started{0};
  pool.for_each(size_t(threads), [&](size_t t) {
    // Each waits for the others: the walks run together.
    started.fetch_add(1);
    while (started.load() < threads) std::this_thread::yield();
    samples[t] = time_walks(roots, t * roots.size() / size_t(threads), seconds_per_measure, skipping);
  });
  double speed = 0;
  for (const speed_sample &s : samples) speed += s.children / s.seconds;
  return speed;
}

std::string duration(double s) {
  char text[64];
  if (s < 60)
    std::snprintf(text, sizeof text, "%.3g s", s);
  else if (s < 3600)
    std::snprintf(text, sizeof text, "%.3g min", s / 60);
  else if (s < 86400)
    std::snprintf(text, sizeof text, "%.3g h", s / 3600);
  else if (s < 365.25 * 86400)
    std::snprintf(text, sizeof text, "%.3g days", s / 86400);
  else
    std::snprintf(text, sizeof text, "%.3g years", s / (365.25 * 86400));
  return text;
}

// An estimate's row: the standard error, relative to the estimate, and
// the probes that reached the genus ("-" where it is counted).
void print_row(const std::string &label, double children, double error, const std::string &probes) {
  char err[32], rel[32];
  if (std::isnan(error)) {
    std::snprintf(err, sizeof err, "-");
    std::snprintf(rel, sizeof rel, "-");
  } else {
    std::snprintf(err, sizeof err, "%.3g", error);
    double percent = children > 0 ? 100 * error / children : 0.0;
    std::snprintf(rel, sizeof rel, percent < 100 ? "%.2g%%" : "%.0f%%", percent);
  }
  std::printf("%6s %15.6g %12s %8s %8s\n", label.c_str(), children, err, rel, probes.c_str());
}

}  // namespace

int run_estimate(int m, int k, uint64_t probes, bool probes_given, uint64_t seed, thread_pool &pool, bool exhaustive) {
  const int processors = pool.threads();
  using clock = std::chrono::steady_clock;
  const clock::time_point began = clock::now();
  monoid start = start_semigroup(m, k);
  const subtree_skipping skipping = program_skipping(exhaustive);

  // The speed, measured before the probes end when they are budgeted by the
  // time the walk will take: its figures do not depend on when.
  subtree_source source(start, seed, skipping);
  std::vector<subtree> roots;
  speed_sample one;
  double speed = 0, factor = 1;
  bool measured = false;
  auto measure = [&](double total) {
    if (measured) return;
    measured = true;
    if (total > 0) one = time_new_walks(source, roots, seconds_per_measure, skipping);
    if (roots.empty()) return;
    speed = one.weighted_children / one.weighted_seconds;  // of the whole walk
    factor = processors > 1 ? speed_at_once(roots, pool, skipping) / (one.children / one.seconds) : 1;
  };
  // Without a count, probes go on while the estimate has taken less than
  // about two seconds or a tenth of the walk it predicts on one thread, and
  // for at least fewest_probes.
  const probe_budget budget{[&](uint64_t done, double total) {
    if (done < fewest_probes) return true;
    measure(total);
    double spent = std::chrono::duration<double>(clock::now() - began).count();
    double allowed = speed > 0 ? std::max(budget_seconds, total / speed / 10) : budget_seconds;
    return spent < allowed;
  }};
  walk_estimate e =
      estimate_walk(start, probes, seed, 4096, default_model_share, skipping, probes_given ? nullptr : &budget);
  probes = e.probes;

  std::printf("Estimate of the %s walk below O_{%d}\\{%d} down to genus %d: %llu probe%s, seed %llu.\n",
              exhaustive ? "exhaustive" : "skipping", m, m + k, int(genus_bound), (unsigned long long)probes,
              probes == 1 ? "" : "s", (unsigned long long)seed);
  if (cut(start))
    std::printf("The start node is cut: the walk treats no child.\n");
  else if (e.frontier)
    std::printf("Counted up to genus %d; below, probes from the %zu nodes of genus %d.\n", int(e.exact_genus),
                e.frontier, int(e.exact_genus) - 1);
  else
    std::printf("Counted in full: every node expanded.\n");
  std::printf("%6s %15s %12s %8s %8s\n", "genus", "children", "std. error", "rel.", "probes");
  for (ind_t g = e.start_genus + 1; g <= genus_bound; g++)
    if (e.children[g] > 0)
      print_row(std::to_string(g), e.children[g], e.error[g], g <= e.exact_genus ? "-" : std::to_string(e.reached[g]));
  print_row("total", e.total, e.total_error, e.frontier ? std::to_string(probes) : "-");

  // From here on the lines depend on the machine and the moment.
  measure(e.total);
  if (roots.empty()) {
    std::printf("speed: not measured, nothing to walk\n");
    std::printf("predicted: 0 s\n");
    std::fflush(stdout);
    return 0;
  }
  std::printf("speed: %.3g children/s on one thread; %d threads at once do %.3g times as much\n", speed,
              processors, factor);
  std::printf("predicted: %s on one thread, %s with -j 0 (%d threads)\n", duration(e.total / speed).c_str(),
              duration(e.total / (speed * factor)).c_str(), processors);
  std::fflush(stdout);
  return 0;
}

int run_grid_estimate(const grid_range &grid, uint64_t probes, uint64_t seed, thread_pool &pool, bool exhaustive) {
  const int processors = pool.threads();
  const subtree_skipping skipping = program_skipping(exhaustive);
  std::printf("Estimate of the %s walks of the grid m = %d..%d, k = %d..%s down to genus %d: %llu probes per m, "
              "seed %llu.\n",
              exhaustive ? "exhaustive" : "skipping", grid.m_from, grid.m_to, grid.k_from,
              grid.k_to ? std::to_string(grid.k_to).c_str() : "m-1", int(genus_bound), (unsigned long long)probes,
              (unsigned long long)seed);
  std::printf("%6s %15s %12s %8s %12s %12s\n", "m", "children", "std. error", "rel.", "one thread", "-j 0");
  double all = 0, all_variance = 0, all_one = 0, all_many = 0;
  double factor = 0;  // of `processors` threads at once, measured once
  for (int m = grid.m_from; m <= grid.m_to; m++) {
    int last = grid.last_k(m);
    if (last < grid.k_from) continue;
    // The probes of one m shared among its k: a few seconds per m at most.
    uint64_t each = std::max<uint64_t>(64, probes / uint64_t(last - grid.k_from + 1));
    double total = 0, variance = 0, largest = -1;
    int largest_k = grid.k_from;
    for (int k = grid.k_from; k <= last; k++) {
      walk_estimate e = estimate_walk(start_semigroup(m, k), each, seed + uint64_t(k), 4096, default_model_share,
                                      skipping);
      total += e.total;
      variance += e.total_error * e.total_error;
      if (e.total > largest) largest = e.total, largest_k = k;
    }
    // The speed of this m's walks, measured on its largest.
    double speed = 0;
    if (total > 0) {
      monoid start = start_semigroup(m, largest_k);
      subtree_source source(start, seed, skipping);
      std::vector<subtree> roots;
      speed_sample one = time_new_walks(source, roots, seconds_per_measure / 2, skipping);
      if (!roots.empty() && one.weighted_seconds > 0) {
        speed = one.weighted_children / one.weighted_seconds;
        if (factor == 0)
          factor = processors > 1 ? speed_at_once(roots, pool, skipping) / (one.children / one.seconds) : 1;
      }
    }
    double t_one = speed > 0 ? total / speed : 0, t_many = factor > 0 ? t_one / factor : t_one;
    char err[32], rel[32];
    std::snprintf(err, sizeof err, "%.3g", std::sqrt(variance));
    std::snprintf(rel, sizeof rel, "%.2g%%", total > 0 ? 100 * std::sqrt(variance) / total : 0.0);
    std::printf("%6d %15.6g %12s %8s %12s %12s\n", m, total, err, rel, duration(t_one).c_str(),
                duration(t_many).c_str());
    std::fflush(stdout);
    all += total, all_variance += variance, all_one += t_one, all_many += t_many;
  }
  char err[32], rel[32];
  std::snprintf(err, sizeof err, "%.3g", std::sqrt(all_variance));
  std::snprintf(rel, sizeof rel, "%.2g%%", all > 0 ? 100 * std::sqrt(all_variance) / all : 0.0);
  std::printf("%6s %15.6g %12s %8s %12s %12s\n", "total", all, err, rel, duration(all_one).c_str(),
              duration(all_many).c_str());
  std::printf("speed: measured for each m on its largest walk; %d threads at once do %.3g times as much as one\n",
              processors, factor > 0 ? factor : 1.0);
  std::fflush(stdout);
  return 0;
}
