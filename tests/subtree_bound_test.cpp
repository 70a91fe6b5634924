// The bounds that let the walk leave out subtrees: each is at most the least
// score below its node, the fast decision is the plain one, and a walk that
// skips finds exactly the lines of the walk that visits everything, also
// with the filter widened to margin <= T and Wilf number <= U.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "subtree_bound.hpp"
#include "walk.hpp"
#include "widened_lines.hpp"

namespace {

template <ind_t bound, class Policy = fast_bound<>>
std::vector<std::string> lines_of(int m, int k, subtree_skipping t, bool skip, size_t *low = nullptr) {
  std::vector<std::string> lines;
  t.on = skip;
  walk_children<bound>(start_semigroup(m, k), line_sink<Policy>{t, lines, low});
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

// Lines compared for every start and pair of thresholds; returns the number
// of lines, of those at conductors up to 3 * min and of starts where the two
// walks differ.
struct compared {
  size_t lines = 0, low = 0, differing = 0;
};
template <ind_t bound, class Policy = fast_bound<>>
compared compare(const std::vector<start> &starts, bool expect_equal) {
  compared n;
  for (start s : starts)
    for (const subtree_skipping &t : widened) {
      std::vector<std::string> full = lines_of<bound, Policy>(s.m, s.k, t, false, &n.low);
      std::vector<std::string> skipping = lines_of<bound, Policy>(s.m, s.k, t, true);
      n.lines += full.size();
      n.differing += full != skipping;
      if (expect_equal) {
        EXPECT_EQ(full, skipping) << "bound " << bound << " m=" << s.m << " k=" << s.k << " T=" << t.threshold
                                  << " U=" << t.wilf_threshold;
      }
    }
  return n;
}

TEST(SubtreeBound, SkippingWalkFindsEveryLineAtTheBuildsBound) {
  compared n = compare<genus_bound>(starts_at_bound(), true);
  EXPECT_GT(n.lines, scale ? 100u : 1000u);
  EXPECT_GT(n.low, scale ? 10u : 100u);
  EXPECT_EQ(n.differing, 0u);
}

TEST(SubtreeBound, SkippingWalkFindsEveryLineAtLowerBounds) {
  compared n30 = compare<30>(starts_below(26 - 3 * scale), true);
  compared n45 = compare<45>(starts_below(20 - 3 * scale), true);
  EXPECT_GT(n30.lines + n45.lines, scale ? 1000u : 10000u);
  EXPECT_GT(n30.low + n45.low, scale ? 100u : 1000u);
  EXPECT_EQ(n30.differing + n45.differing, 0u);
}

// Each error planted in the bound makes some walk lose lines: the comparison
// above would see it.
TEST(SubtreeBound, PlantedErrorsAreCaught) {
  std::vector<start> starts = starts_below(26 - scale);
  EXPECT_GT((compare<30, fast_bound<bound_fault::levels>>(starts, false).differing), 0u);
  EXPECT_GT((compare<30, fast_bound<bound_fault::kappa>>(starts, false).differing), 0u);
  EXPECT_GT((compare<30, fast_bound<bound_fault::ceiling>>(starts, false).differing), 0u);
  // The score counted by the Wilf number up to 4 * min, or with the program's
  // U whatever U is: lines lost where U is widened.
  using top_4m = fast_bound<bound_fault::none, chain_fault::none, score_fault::top_4m>;
  using forgets_wilf = fast_bound<bound_fault::none, chain_fault::none, score_fault::forgets_wilf>;
  EXPECT_GT((compare<30, top_4m>(starts, false).differing), 0u);
  EXPECT_GT((compare<30, forgets_wilf>(starts, false).differing), 0u);
}

// Walks the full tree below s as the walk expands it, with every array
// complete; at every node with children, checks each bound against the
// least score of its descendants with e >= 3 (for the program's offset, a
// widened one and the margin alone), and the fast decision against the
// plain bound on both sides of it. Returns that least.
template <ind_t bound>
least_below least_score_below(const monoid &s, uint64_t &nodes) {
  least_below least;
  if (cut(s)) return least;
  generator_iter<CHILDREN> it(s);
  ind_t pos = 0;
  monoid child;
  while (it.move_next()) {
    remove_generator(child, s, it.get_gen(), pos++);
    least.add(child);
    if (s.genus < bound - 1) least.add(least_score_below<bound>(child, nodes));
  }
  if (pos == 0) return least;
  nodes++;
  ind_t levels = bound - s.genus, exact = exact_entries(dec_size, s.min);
  const subtree_skipping rules[] = {{true, 0, -1}, {true, 20, 20}, {true, 50, 20}};
  for (const subtree_skipping &t : rules)
    for (score_rule rule : {score_rule_of(t, int64_t(s.min)), score_rule_of<score_fault::margin_only>(t, int64_t(s.min))}) {
      const int64_t below = rule.top ? least.score(t) : least.least_margin();
      int64_t lb = subtree_score_bound_plain(s, levels, exact, rule);
      EXPECT_LE(lb, below) << "genus " << s.genus << " conductor " << s.conductor << ": " << line_text(s);
      rule.threshold = below;
      EXPECT_FALSE(bound_a_holds(s, levels, rule)) << line_text(s);
      rule.threshold = lb - 1;
      EXPECT_TRUE(subtree_holds_no_line(s, levels, exact, rule)) << line_text(s);
      rule.threshold = lb;
      EXPECT_FALSE(subtree_holds_no_line(s, levels, exact, rule)) << line_text(s);
    }
  return least;
}

TEST(SubtreeBound, BoundIsAtMostTheLeastScoreBelowEveryNode) {
  uint64_t nodes = 0;
  for (start s : starts_below(24 - 2 * scale)) least_score_below<26>(start_semigroup(s.m, s.k), nodes);
  for (start s : starts_below(18 - 2 * scale)) least_score_below<32>(start_semigroup(s.m, s.k), nodes);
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
