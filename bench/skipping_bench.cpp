// Skipping section of the benchmark: the walk that leaves out subtrees whose
// bounds prove they hold no line, beside the same bounds on the margin alone
// (the walk before the score), the walk with bounds A and KS alone (before
// the chain bound), the walk that visits everything (the program's with
// --exhaustive) and the straightforward walk, which builds every child in
// full. With --profile, where the walk's evaluations go, by
// slack (open positions left before the pruning limit) and genus, and how
// far the children it builds are from a line.
#include "skipping_bench.hpp"

#include <chrono>
#include <cstdint>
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
  bool full;     // also time the exhaustive and straightforward walks
  bool ks = true;  // and the KS walk (about 15 min at 177 30 1, hours beyond 32 1)
};

// The exhaustive walk takes about 1 to 60 s on those marked; the rest are
// where the 177 grid's cost lies (k = 1), beyond what it can walk.
#if GENUS_BOUND == 80
const std::vector<start> workloads = {{24, 1, true}, {24, 2, true}, {29, 3, true}, {30, 1, false}};
#elif GENUS_BOUND == 100
const std::vector<start> workloads = {{22, 2, true}, {18, 1, true}, {27, 3, true}, {28, 1, false}};
#else
const std::vector<start> workloads = {{14, 1, true}, {20, 2, true}, {20, 1, false}, {25, 1, false},
                                      {30, 1, false}, {32, 1, false}, {40, 1, false, false}};
#endif
#if GENUS_BOUND == 177
const std::vector<start> quick_workloads = {{11, 1, true}, {16, 1, false}};
#else
const std::vector<start> quick_workloads = {{13, 1, true}, {18, 1, false}};
#endif

bool compare(const start &s, bool with_ks, bool with_margin) {
  monoid S = start_semigroup(s.m, s.k);
  walk_count full, straight;
  skip_count chains, ks, margins;
  double t_full = 0, t_straight = 0, t_ks = 0, t_margins = 0;
  if (s.full) {
    t_full = seconds_of([&] { full = run_program_walk(S); });
    t_straight = seconds_of([&] { straight = run_straight_walk(S); });
  }
  with_ks = with_ks && s.ks;
  if (with_ks) t_ks = seconds_of([&] { ks = run_skipping<ks_bound>(S); });
  if (with_margin) t_margins = seconds_of([&] { margins = run_skipping<margin_bound>(S); });
  double t_chains = seconds_of([&] { chains = run_skipping<fast_bound<>>(S); });
  const double t_ref = with_margin ? t_margins : t_ks;
  std::string name = std::to_string(s.m) + " " + std::to_string(s.k);
  auto row = [&](const char *walk, uint64_t children, double t, uint64_t evaluated, uint64_t skipped,
                 uint64_t lines) {
    std::printf("%-8s %-11s %14llu %10.3f %12llu %12llu %11.0f %8.1fx %5llu\n", name.c_str(), walk,
                (unsigned long long)children, t, (unsigned long long)evaluated,
                (unsigned long long)(evaluated - skipped), evaluated ? t * 1e9 / double(evaluated) : 0.0,
                t_ref > 0 ? t_ref / t : 0.0, (unsigned long long)lines);
    name.clear();
  };
  if (s.full) {
    row("straight", straight.children, t_straight, 0, 0, straight.lines);
    row("exhaustive", full.children, t_full, 0, 0, full.lines);
  }
  if (with_ks) row("KS", ks.children, t_ks, ks.evaluated, ks.skipped, ks.lines);
  if (with_margin) row("margins", margins.children, t_margins, margins.evaluated, margins.skipped, margins.lines);
  row("scores", chains.children, t_chains, chains.evaluated, chains.skipped, chains.lines);
  bool ok = (!s.full || (chains.lines == full.lines && straight.lines == full.lines)) &&
            (!with_ks || ks.lines == chains.lines) && (!with_margin || margins.lines == chains.lines);
  if (!ok) std::printf("  MISMATCH: the walks disagree\n");
  return ok;
}

// Where the evaluations go: by the slack of the evaluated node and by bands
// of its genus, how many, how many fail (the node is expanded), and the
// children those failing nodes build.
template <class Policy>
struct profile_sink : skipping_sink<Policy> {
  static constexpr int bands = 8;
  struct cell {
    uint64_t evaluated = 0, failed = 0, children = 0;
  };
  cell by[32][bands] = {};
  ind_t band_width = (genus_bound + bands - 1) / bands;
  int slack_of(ind_t lp, ind_t min) const { return int((min - 1) / 3) - int(lp); }
  // node_done gets the genus only: the slack comes from the record the walk
  // pops, through popped().
  int current_slack = 0;
  void node_done(ind_t genus, ind_t children, ind_t pushed) {
    skipping_sink<Policy>::node_done(genus, children, pushed);
    if (children == 0) return;
    cell &c = by[current_slack][genus / band_width];
    c.evaluated++, c.failed++, c.children += children;
  }
  void node_skipped(ind_t genus) {
    skipping_sink<Policy>::node_skipped(genus);
    by[current_slack][genus / band_width].evaluated++;
  }
};

template <class Sink>
struct slack_tracker {
  static constexpr bool can_split = true;  // for popped(); it hands nothing out
  Sink &sink;
  bool wanted() const { return false; }
  void split(const monoid &) {}
  bool popped(const monoid &n) {
    sink.current_slack = sink.slack_of(n.left_primitive, n.min);
    if (sink.current_slack < 0) sink.current_slack = 0;
    return false;
  }
};

template <class Policy>
void profile(const start &s, const char *name) {
  skip_count count;
  profile_sink<Policy> sink{{{true, 0}, count}};
  monoid S = start_semigroup(s.m, s.k);
  double t = seconds_of([&] { walk_children(S, sink, slack_tracker<profile_sink<Policy>>{sink}); });
  std::printf("%d %d, %s walk: %llu children, %llu evaluations (%llu fail), %.2f s\n", s.m, s.k, name,
              (unsigned long long)count.children, (unsigned long long)count.evaluated,
              (unsigned long long)(count.evaluated - count.skipped), t);
  std::printf("  %5s %-9s %12s %12s %14s\n", "slack", "genus", "evaluated", "fail", "children");
  for (int sl = 0; sl < 32; sl++)
    for (int b = 0; b < sink.bands; b++) {
      const auto &c = sink.by[sl][b];
      if (!c.evaluated) continue;
      std::printf("  %5d %3d..%-3d %12llu %12llu %14llu\n", sl, int(b * sink.band_width),
                  int((b + 1) * sink.band_width - 1), (unsigned long long)c.evaluated,
                  (unsigned long long)c.failed, (unsigned long long)c.children);
    }
}

// How far the children the walk builds are from a line: each child's score
// (score.hpp, at the program's thresholds), in bands, apart for those above
// and up to 3 * min. A bound that is tight leaves few children far above 0;
// the gap between the least score found and 0 is what a sharper bound could
// still gain.
struct score_seen_sink {
  using bound_policy = fast_bound<>;
  subtree_skipping skipping{true, 0};
  static constexpr int64_t band_tops[] = {0, 10, 50, 100, 200, INT64_MAX};
  static constexpr int bands = sizeof(band_tops) / sizeof(band_tops[0]);
  uint64_t above[bands] = {}, up_to[bands] = {};
  int64_t least_above = INT64_MAX, least_up_to = INT64_MAX;
  void operator()(child_view &c) {
    const monoid &d = c.counters();
    if (d.e < 3) return;  // no line, whatever its score
    const score_rule rule = score_rule_of(skipping, d.min);
    const bool high = int64_t(d.conductor) > rule.top;
    const int64_t score = rule.of(d.conductor, d.wilf, ceiling_of(d).rho);
    int b = 0;
    while (score > band_tops[b]) b++;
    (high ? above : up_to)[b]++;
    int64_t &least = high ? least_above : least_up_to;
    if (score < least) least = score;
  }
};

void scores_seen(const start &s) {
  score_seen_sink sink;
  walk_children(start_semigroup(s.m, s.k), sink);
  std::printf("  scores of the children built (e >= 3), conductor above 3m / up to 3m; least %lld / %lld\n",
              (long long)sink.least_above, (long long)sink.least_up_to);
  int64_t low = INT64_MIN;
  for (int b = 0; b < sink.bands; b++) {
    char band[48];
    if (sink.band_tops[b] == INT64_MAX) std::snprintf(band, sizeof band, "above %lld", (long long)low);
    else if (low == INT64_MIN) std::snprintf(band, sizeof band, "%lld or less", (long long)sink.band_tops[b]);
    else std::snprintf(band, sizeof band, "%lld..%lld", (long long)low + 1, (long long)sink.band_tops[b]);
    std::printf("  %-14s %12llu %12llu\n", band, (unsigned long long)sink.above[b],
                (unsigned long long)sink.up_to[b]);
    low = sink.band_tops[b];
  }
}

}  // namespace

bool skipping_section(bool quick, const std::vector<std::pair<int, int>> &chosen, bool with_ks,
                      bool with_margin, bool profiles) {
  bool ok = true;
  std::vector<start> list;
  for (auto [m, k] : chosen) list.push_back({m, k, false});
  if (list.empty()) list = quick ? quick_workloads : workloads;
  if (profiles) {
    for (const start &s : list) {
      if (with_ks) profile<ks_bound>(s, "KS");
      if (with_margin) profile<margin_bound>(s, "margins");
      profile<fast_bound<>>(s, "scores");
      scores_seen(s);
    }
    return true;
  }
  std::printf("skipping: genus bound %d; KS: bounds A and KS alone; margins: with the chain bound, every bound "
              "on the margin; scores: every bound on the score\n",
              GENUS_BOUND);
  std::printf("%-8s %-11s %14s %10s %12s %12s %11s %9s %5s\n", "m k", "walk", "children", "seconds",
              "evaluated", "failed", "ns/eval", with_margin ? "vs margins" : "vs KS", "lines");
  for (const start &s : list) ok = compare(s, with_ks, with_margin) && ok;
  return ok;
}
