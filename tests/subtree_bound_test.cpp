// The bounds that let the walk leave out subtrees: each is at most the least
// margin below its node, the fast decision is the plain one, and a walk that
// skips finds exactly the lines of the walk that visits everything, also
// with the filter widened to margin <= T.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "subtree_bound.hpp"
#include "walk.hpp"

namespace {

int64_t margin(const monoid &m) { return int64_t(m.wilf) - int64_t(ceiling_of(m).rho); }

// The filter with its first test widened to margin <= T; counterexamples always.
bool selected_at(const monoid &m, int64_t T) {
  ceiling_quotient cq = ceiling_of(m);
  bool passes = margin(m) <= T && m.e >= 3 && m.left_primitive >= 2 && cq.q >= 4;
  return passes || is_counterexample(m);
}

template <class Policy>
struct line_sink {
  static constexpr bool sees_every_child = false;
  using bound_policy = Policy;
  subtree_skipping skipping;
  std::vector<std::string> &lines;
  void operator()(child_view &c) {
    if (selected_at(c.counters(), skipping.threshold))
      lines.push_back(std::to_string(c.counters().genus) + ": " + line_text(c.record()));
  }
  void skipped(ind_t, ind_t) {}
};

template <ind_t bound, class Policy = fast_bound<>>
std::vector<std::string> lines_of(int m, int k, int64_t T, bool skip) {
  std::vector<std::string> lines;
  walk_children<bound>(start_semigroup(m, k), line_sink<Policy>{{skip, T}, lines});
  return lines;
}

// Walks of each build that the full walk does in a few milliseconds, at the
// build's bound and at lower ones, where other starts have small trees.
struct start {
  int m, k;
};
// Instrumented builds, many times slower, look for memory errors on smaller
// tables; the plain build holds the bound to every case.
#ifdef TREEWALK_SMALL_TABLES
constexpr int scale = 2;
#else
constexpr int scale = 0;
#endif

std::vector<start> starts_at_bound() {
  std::vector<start> s;
  for (int m = 4; ind_t(m) <= max_multiplicity; m++)
    for (int k = 1; 3 * k < m; k++) {
      int slack = (k == 1 ? (genus_bound > 100 ? 5 : 8) : m <= 50 ? 7 : 2) - scale;
      if (m <= 3 * k + slack) s.push_back({m, k});
    }
  return s;
}
std::vector<start> starts_below(int most) {
  std::vector<start> s;
  for (int m = 4; m <= most; m++)
    for (int k = 1; 3 * k < m; k++) s.push_back({m, k});
  return s;
}

const int64_t thresholds[] = {0, 5, 20, 50};

// Lines compared for every start and threshold; returns the number of lines
// and of starts where the two walks differ.
template <ind_t bound, class Policy = fast_bound<>>
std::pair<size_t, size_t> compare(const std::vector<start> &starts, bool expect_equal) {
  size_t lines = 0, differing = 0;
  for (start s : starts)
    for (int64_t T : thresholds) {
      std::vector<std::string> full = lines_of<bound, Policy>(s.m, s.k, T, false);
      std::vector<std::string> skipping = lines_of<bound, Policy>(s.m, s.k, T, true);
      lines += full.size();
      differing += full != skipping;
      if (expect_equal) {
        EXPECT_EQ(full, skipping) << "bound " << bound << " m=" << s.m << " k=" << s.k << " T=" << T;
      }
    }
  return {lines, differing};
}

TEST(SubtreeBound, SkippingWalkFindsEveryLineAtTheBuildsBound) {
  auto [lines, differing] = compare<genus_bound>(starts_at_bound(), true);
  EXPECT_GT(lines, scale ? 100u : 1000u);
  EXPECT_EQ(differing, 0u);
}

TEST(SubtreeBound, SkippingWalkFindsEveryLineAtLowerBounds) {
  auto [lines30, d30] = compare<30>(starts_below(26 - 3 * scale), true);
  auto [lines45, d45] = compare<45>(starts_below(20 - 3 * scale), true);
  EXPECT_GT(lines30 + lines45, scale ? 1000u : 10000u);
  EXPECT_EQ(d30 + d45, 0u);
}

// Each error planted in the bound makes some walk lose lines: the comparison
// above would see it.
TEST(SubtreeBound, PlantedErrorsAreCaught) {
  std::vector<start> starts = starts_below(26 - scale);
  size_t levels = compare<30, fast_bound<bound_fault::levels>>(starts, false).second;
  size_t kappa = compare<30, fast_bound<bound_fault::kappa>>(starts, false).second;
  size_t ceiling = compare<30, fast_bound<bound_fault::ceiling>>(starts, false).second;
  EXPECT_GT(levels, 0u);
  EXPECT_GT(kappa, 0u);
  EXPECT_GT(ceiling, 0u);
}

// Walks the full tree below s as the walk expands it, with every array
// complete; at every node with children, checks the bound against the least
// margin of its descendants with e >= 3, and the fast decision against the
// plain bound on both sides of it. Returns that least margin.
template <ind_t bound>
int64_t least_margin_below(const monoid &s, uint64_t &nodes) {
  if (cut(s)) return INT64_MAX;
  int64_t least = INT64_MAX;
  generator_iter<CHILDREN> it(s);
  ind_t pos = 0;
  monoid child;
  while (it.move_next()) {
    remove_generator(child, s, it.get_gen(), pos++);
    if (child.e >= 3) least = std::min(least, margin(child));
    if (s.genus < bound - 1) least = std::min(least, least_margin_below<bound>(child, nodes));
  }
  if (pos == 0) return least;
  nodes++;
  ind_t levels = bound - s.genus, exact = exact_entries(dec_size, s.min);
  int64_t lb = subtree_margin_bound_plain(s, levels, exact);
  EXPECT_LE(lb, least) << "genus " << s.genus << " conductor " << s.conductor << ": " << line_text(s);
  EXPECT_TRUE(subtree_holds_no_line(s, levels, exact, lb - 1)) << line_text(s);
  EXPECT_FALSE(subtree_holds_no_line(s, levels, exact, lb)) << line_text(s);
  return least;
}

TEST(SubtreeBound, BoundIsAtMostTheLeastMarginBelowEveryNode) {
  uint64_t nodes = 0;
  for (start s : starts_below(24 - 2 * scale)) least_margin_below<26>(start_semigroup(s.m, s.k), nodes);
  for (start s : starts_below(18 - 2 * scale)) least_margin_below<32>(start_semigroup(s.m, s.k), nodes);
  EXPECT_GT(nodes, scale ? 5000u : 50000u);
}

// The killable classes found sixteen generators at a time are the plain
// twin's, in the same order, at every node of small trees, with the levels
// and the known entries cut short as the walk cuts them.
template <ind_t bound>
void compare_killable(const monoid &s, uint64_t &nodes) {
  if (cut(s)) return;
  const ind_t full = exact_entries(dec_size, s.min);
  const ind_t exacts[] = {full, std::min(full, s.conductor + s.min + 1), std::min(full, s.conductor + 2 * s.min + 7)};
  const ind_t levels[] = {1, 3, bound - s.genus};
  for (ind_t exact : exacts)
    for (ind_t l : levels) {
      subtree_facts blocks, plain;
      gather_killable(s, l, exact, blocks);
      gather_killable_plain(s, l, exact, plain);
      ASSERT_EQ(blocks.killable, plain.killable) << line_text(s);
      for (ind_t j = 0; j <= plain.killable; j++) {
        ASSERT_EQ(blocks.cost[j], plain.cost[j]) << line_text(s) << " j " << j;
        ASSERT_EQ(blocks.first_gap[j], plain.first_gap[j]) << line_text(s) << " j " << j;
      }
      nodes++;
    }
  if (s.genus >= bound - 1) return;
  generator_iter<CHILDREN> it(s);
  ind_t pos = 0;
  monoid child;
  while (it.move_next()) {
    remove_generator(child, s, it.get_gen(), pos++);
    compare_killable<bound>(child, nodes);
  }
}

TEST(SubtreeBound, KillableClassesInBlocksAreThePlainOnes) {
  uint64_t nodes = 0;
  for (start s : starts_below(22 - 2 * scale)) compare_killable<24>(start_semigroup(s.m, s.k), nodes);
  EXPECT_GT(nodes, scale ? 5000u : 50000u);
}

}  // namespace
