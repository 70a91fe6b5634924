#include "estimate.hpp"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "estimate_probe.hpp"
#include "filter.hpp"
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
constexpr uint64_t subtree_cap = 2000000;
constexpr size_t fewest_subtrees = 16, most_subtrees = 4096;
constexpr double seconds_per_measure = 0.25;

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
};

class subtree_source {
 public:
  subtree_source(const monoid &start, uint64_t seed, subtree_skipping skipping)
      : start_(start), skipping_(skipping),
        random_(seed ^ 0x5ca1ab1e0ddba11ull),  // apart from the probes of the estimate
        model_(start.min, genus_bound - 1),
        extent_(start.min) {}

  // A probe ends at the frontier, or above it where nothing lies below (with
  // skipping, often a node whose subtree is left out): that node is then the
  // frontier on this path, so every path still crosses it once.
  bool next(subtree &t) {
    bool found = false, reached = false;
    auto step = [&](const monoid &node, double weight, const branching &b, ind_t) {
      if (reached) return;
      t = {node, weight};
      found = true;
      reached = model_(b.children, b.open, genus_bound - 1 - node.genus) <= subtree_target;
    };
    probe_once<genus_bound>(start_, path_odds{1.0}, true, model_, random_, extent_, skipping_, buffers_, step);
    return found;
  }

 private:
  const monoid &start_;
  subtree_skipping skipping_;
  probe_random random_;
  const subtree_model model_;
  const read_extent<genus_bound> extent_;
  monoid buffers_[3];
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
      walk_children(t.root, sink);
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
speed_sample time_new_walks(subtree_source &source, std::vector<subtree> &roots, double seconds,
                            subtree_skipping skipping) {
  speed_sample s{skipping};
  subtree t;
  while ((roots.size() < fewest_subtrees || s.seconds < seconds) && roots.size() < most_subtrees &&
         source.next(t)) {
    roots.push_back(t);
    s.walk(t);
  }
  return s;
}

// The same subtrees again, each once, from the first-th on.
speed_sample time_walks(const std::vector<subtree> &roots, size_t first, subtree_skipping skipping) {
  speed_sample s{skipping};
  for (size_t i = 0; i < roots.size(); i++) s.walk(roots[(first + i) % roots.size()]);
  return s;
}

// Children per second of `threads` walks of the same subtrees at once, in
// all: the machine's limit for that many threads, below threads times one
// walk alone when the clock drops under load.
double speed_at_once(const std::vector<subtree> &roots, int threads, subtree_skipping skipping) {
  std::vector<speed_sample> samples(threads);
  std::vector<std::thread> pool;
  std::atomic<bool> go{false};
  for (int t = 0; t < threads; t++)
    pool.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      samples[t] = time_walks(roots, size_t(t) * roots.size() / size_t(threads), skipping);
    });
  go.store(true);
  for (std::thread &t : pool) t.join();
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

// An estimate's row: the standard error, and relative to the estimate.
void print_row(const std::string &label, double children, double error) {
  char err[32], rel[32];
  if (std::isnan(error)) {
    std::snprintf(err, sizeof err, "-");
    std::snprintf(rel, sizeof rel, "-");
  } else {
    std::snprintf(err, sizeof err, "%.3g", error);
    double percent = children > 0 ? 100 * error / children : 0.0;
    std::snprintf(rel, sizeof rel, percent < 100 ? "%.2g%%" : "%.0f%%", percent);
  }
  std::printf("%6s %15.6g %12s %8s\n", label.c_str(), children, err, rel);
}

}  // namespace

int run_estimate(int m, int k, uint64_t probes, uint64_t seed, int processors, bool exhaustive) {
  monoid start = start_semigroup(m, k);
  subtree_skipping skipping{!exhaustive, 0};
  walk_estimate e = estimate_walk(start, probes, seed, 4096, default_model_share, skipping);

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
  std::printf("%6s %15s %12s %8s\n", "genus", "children", "std. error", "rel.");
  for (ind_t g = e.start_genus + 1; g <= genus_bound; g++)
    if (e.children[g] > 0) print_row(std::to_string(g), e.children[g], e.error[g]);
  print_row("total", e.total, e.total_error);

  // From here on the lines depend on the machine and the moment.
  subtree_source source(start, seed, skipping);
  std::vector<subtree> roots;
  speed_sample one;
  if (e.total > 0) one = time_new_walks(source, roots, seconds_per_measure, skipping);
  if (roots.empty()) {
    std::printf("speed: not measured, nothing to walk\n");
    std::printf("predicted: 0 s\n");
    std::fflush(stdout);
    return 0;
  }
  double speed = one.weighted_children / one.weighted_seconds;  // of the whole walk
  double factor = processors > 1 ? speed_at_once(roots, processors, skipping) / (one.children / one.seconds) : 1;
  std::printf("speed: %.3g children/s on one thread; %d threads at once do %.3g times as much\n", speed,
              processors, factor);
  std::printf("predicted: %s on one thread, %s with -j 0 (%d threads)\n", duration(e.total / speed).c_str(),
              duration(e.total / (speed * factor)).c_str(), processors);
  std::fflush(stdout);
  return 0;
}
