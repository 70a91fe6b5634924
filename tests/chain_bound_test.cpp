// The chain bound: every node of a chain sees the semigroup and counters
// that docs/chain-bound.md derives for it, the answer a node inherits is the
// one it would get on its own, the bound never claims a subtree whose least
// margin is at or below the threshold, and each error planted in it makes a
// skipping walk lose lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "walk.hpp"

namespace {

int64_t margin(const monoid &m) { return int64_t(m.wilf) - int64_t(ceiling_of(m).rho); }

bool selected_at(const monoid &m, int64_t T) {
  ceiling_quotient cq = ceiling_of(m);
  return (margin(m) <= T && m.e >= 3 && m.left_primitive >= 2 && cq.q >= 4) || is_counterexample(m);
}

#ifdef TREEWALK_SMALL_TABLES
constexpr int scale = 3;
#else
constexpr int scale = 0;
#endif

const int64_t thresholds[] = {0, 5, 20, 50};

// Walks the tree below s as the walk expands it (pruning rule and bound
// only), with every array complete. At every node with children: its chain
// root gives its own counters exactly, a first child's chain root is its
// parent's, and wherever the chain bound claims the subtree for a threshold,
// every descendant with e >= 3 has a margin above it. Returns that least
// margin.
template <ind_t bound>
int64_t least_margin_below(const monoid &s, const chain_root *parent, uint64_t &nodes, uint64_t &claims) {
  if (cut(s)) return INT64_MAX;
  chain_root r;
  find_chain_root(s, r);
  // The node is T cut at its conductor, with the chain's gaps below it.
  const int64_t c = int64_t(s.conductor), m = int64_t(s.min);
  EXPECT_EQ(int64_t(s.left), r.T.below(c)) << line_text(s);
  EXPECT_EQ(int64_t(s.e), r.lp + m - r.T.in(c, c + m)) << line_text(s);
  EXPECT_EQ(int64_t(s.genus), r.g + (c - r.c) - (r.T.below(c) - r.left)) << line_text(s);
  if (parent) {
    EXPECT_EQ(r.c, parent->c) << line_text(s);
    EXPECT_EQ(r.g, parent->g) << line_text(s);
    for (ind_t i = 0; i < span_words; i++) EXPECT_EQ(r.T.w[i], parent->T.w[i]) << line_text(s);
  }
  int64_t least = INT64_MAX;
  generator_iter<CHILDREN> it(s);
  ind_t pos = 0;
  monoid child;
  while (it.move_next()) {
    remove_generator(child, s, it.get_gen(), pos);
    if (child.e >= 3) least = std::min(least, margin(child));
    if (s.genus < bound - 1)
      least = std::min(least, least_margin_below<bound>(child, pos == 0 ? &r : nullptr, nodes, claims));
    pos++;
  }
  if (pos == 0) return least;
  nodes++;
  for (int64_t T : thresholds)
    if (c >= chain_clear_from<bound>(r, T)) {
      claims++;
      EXPECT_GT(least, T) << "T = " << T << ": " << line_text(s);
    }
  return least;
}

TEST(ChainBound, NodesSeeTheirChainAndClaimsHold) {
  uint64_t nodes = 0, claims = 0;
  for (int m = 4; m <= 24 - 2 * scale; m++)
    for (int k = 1; 3 * k < m; k++) least_margin_below<26>(start_semigroup(m, k), nullptr, nodes, claims);
  for (int m = 4; m <= 18 - 2 * scale; m++)
    for (int k = 1; 3 * k < m; k++) least_margin_below<34>(start_semigroup(m, k), nullptr, nodes, claims);
  for (int m = 4; m <= 14 - 2 * scale; m++)
    for (int k = 1; 3 * k < m; k++) least_margin_below<44>(start_semigroup(m, k), nullptr, nodes, claims);
  EXPECT_GT(nodes, scale ? 2000u : 50000u);
  EXPECT_GT(claims, nodes / 4);
}

// The class counts in one word and in two agree, at every candidate
// conductor of the chains met in small trees (every m there fits one word),
// and with the plain counts that rotate every set they count.
template <ind_t bound>
void compare_class_words(const monoid &s, uint64_t &compared) {
  if (cut(s)) return;
  chain_root r;
  find_chain_root(s, r);
  apery_classes apery(r);
  const int64_t m = r.m;
  for (int64_t cp = r.c + 1; cp <= 2 * (int64_t(bound) - 1); cp++) {
    int64_t sums = 0;
    while (sums < most_sums && (sums + 1) * r.c < cp + m) sums++;
    open_classes<uint64_t> open_one;
    open_classes<class_set> open_two;
    open_one.fill(apery, cp, m);
    open_two.fill(apery, cp, m);
    const uint64_t open = all_classes<uint64_t>(m) & ~uint64_t(apery.below(cp + m));
    for (int64_t y = cp - 3 * m; y <= cp + m; y += 5) {
      const uint64_t x = uint64_t(apery.below(y));
      for (int64_t c = 0; c < m; c++) {
        int64_t plain = count_classes(shift_classes(x, c, m) & open);
        ASSERT_EQ(open_one.meet(x, c), plain) << line_text(s) << " cp " << cp << " c " << c;
        ASSERT_EQ(open_two.meet(class_set(x), c), plain) << line_text(s) << " cp " << cp << " c " << c;
      }
    }
    window_closings one, two;
    closings_by_class(r, apery, open_one, cp, sums, most_added, one);
    closings_by_class(r, apery, open_two, cp, sums, most_added, two);
    closings_by_sums(r, apery, open_one, cp, sums, one);
    closings_by_sums(r, apery, open_two, cp, sums, two);
    for (int64_t i = 0; i <= most_added; i++) {
      EXPECT_EQ(one.by_own[i], two.by_own[i]) << line_text(s) << " cp " << cp;
      EXPECT_EQ(one.free_by_own[i], two.free_by_own[i]) << line_text(s) << " cp " << cp;
    }
    for (int64_t a = 2; a <= sums; a++) {
      EXPECT_EQ(one.by_sums[a], two.by_sums[a]) << line_text(s) << " cp " << cp;
      // The best shift over all m of them.
      const uint64_t low = uint64_t(apery.below(cp + m - a * r.c));
      int64_t best = 0;
      for (int64_t shift = 0; shift < m; shift++) {
        int64_t n = count_classes(shift_classes(low, shift, m) & open);
        if (n > best) best = n;
      }
      EXPECT_EQ(one.by_sums[a], best) << line_text(s) << " cp " << cp << " a " << a;
    }
    compared++;
  }
  generator_iter<CHILDREN> it(s);
  ind_t pos = 0;
  monoid child;
  while (s.genus < bound - 1 && it.move_next()) {
    remove_generator(child, s, it.get_gen(), pos++);
    compare_class_words<bound>(child, compared);
  }
}

// The least margin over a descendant's window, made once per conductor,
// against each child of the window counted in turn.
TEST(ChainBound, LeastChildMarginIsTheWindowsLeast) {
  for (int64_t m : {4, 7, 20, 64, 88})
    for (int64_t cp = m; cp <= 5 * m; cp += 3)
      for (int64_t E : {1, 3, 4, 5, 9, 30})
        for (int64_t L : {0, 1, 17, 60}) {
          int64_t e = E - 1 > 3 ? E - 1 : 3, least = INT64_MAX;
          for (int64_t x = cp; x < cp + m; x++) least = std::min(least, e * (L + x - cp) - m * ((x + m) / m));
          ASSERT_EQ(least_child_margin(E, L, cp, m), least) << "m " << m << " cp " << cp << " E " << E << " L " << L;
        }
}

// Open classes met by a set moved by c, in two words, against the plain
// rotation, for min beyond one word too (small trees have none there).
TEST(ChainBound, TwoWordMeetsAreThePlainRotation) {
  uint64_t seed = 88172645463325252u;
  auto next = [&] { return seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17; };
  for (int64_t m : {5, 63, 64, 65, 70, 88, 127, 128})
    for (int round = 0; round < 20; round++) {
      const class_set all = all_classes<class_set>(m);
      const class_set open = ((class_set(next()) << 64) | next()) & all;
      const class_set x = ((class_set(next()) << 64) | next()) & all;
      open_classes<class_set> o;
      o.set(open, m);
      for (int64_t c = 0; c < m; c++)
        ASSERT_EQ(o.meet(x, c), count_classes(shift_classes(x, c, m) & open)) << "m " << m << " c " << c;
    }
}

TEST(ChainBound, OneAndTwoWordClassCountsAgree) {
  uint64_t compared = 0;
  for (int m = 5; m <= 16 - scale; m += 3) compare_class_words<22>(start_semigroup(m, 1), compared);
  EXPECT_GT(compared, 1000u);
}

// A range of conductors judged at once is clear only where each of them is,
// with every generator that may be added and with none, at every chain root
// of small trees and every range of up to range_width integers.
struct range_claims {
  uint64_t clear = 0, wrong = 0;  // ranges found clear; of them, with a conductor that is not
};

template <ind_t bound, chain_fault F = chain_fault::none>
void judge_ranges(const monoid &s, int64_t T, range_claims &claims) {
  if (cut(s)) return;
  chain_root r;
  find_chain_root(s, r);
  apery_classes apery(r);
  const int64_t top = 2 * (int64_t(bound) - 1);
  for (int64_t slack : {r.slack, int64_t(0)})
    for (int64_t lo = r.c; lo < top; lo++) {
      if (r.T.has(ind_t(lo))) continue;
      bool each = true;  // every gap from lo to hi is clear alone
      for (int64_t hi = lo; hi < top && hi < lo + range_width; hi++) {
        if (r.T.has(ind_t(hi))) continue;
        each = each && judge_conductor<bound>(r, apery, hi + 1, slack, T) == at_conductor::clear;
        if (judge_conductors<bound, F>(r, apery, lo + 1, hi + 1, slack, T) == at_conductor::clear) {
          claims.clear++;
          claims.wrong += !each;
        }
      }
    }
  generator_iter<CHILDREN> it(s);
  ind_t pos = 0;
  monoid child;
  while (s.genus < bound - 1 && it.move_next()) {
    remove_generator(child, s, it.get_gen(), pos++);
    judge_ranges<bound, F>(child, T, claims);
  }
}

template <chain_fault F>
range_claims ranges_of_small_trees() {
  range_claims claims;
  for (int64_t T : {0, 20})
    for (int m = 5; m <= 17 - scale; m += 3) judge_ranges<24, F>(start_semigroup(m, 1), T, claims);
  return claims;
}

TEST(ChainBound, RangesAreClearOnlyWhereEachConductorIs) {
  range_claims claims = ranges_of_small_trees<chain_fault::none>();
  EXPECT_EQ(claims.wrong, 0u);
  EXPECT_GT(claims.clear, 10000u);
  // A range whose left is counted from its top end claims too much.
  EXPECT_GT(ranges_of_small_trees<chain_fault::range>().wrong, 0u);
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

// Starts and thresholds where a walk with Policy loses lines that the walk
// which visits everything finds.
template <ind_t bound, class Policy>
size_t differing(int most) {
  size_t n = 0;
  for (int m = 4; m <= most; m++)
    for (int k = 1; 3 * k < m; k++)
      for (int64_t T : thresholds) {
        std::vector<std::string> full, skipping;
        walk_children<bound>(start_semigroup(m, k), line_sink<Policy>{{false, T}, full});
        walk_children<bound>(start_semigroup(m, k), line_sink<Policy>{{true, T}, skipping});
        n += full != skipping;
      }
  return n;
}

// Bound KS alone, with an error planted in the chain bound: what the chain
// bound adds is what the comparison sees.
template <chain_fault C>
struct chain_only : fast_bound<bound_fault::none, C> {
  static bool holds_no_line(const monoid &, ind_t, ind_t, int64_t) { return false; }
};

TEST(ChainBound, PlantedErrorsAreCaught) {
  EXPECT_EQ((differing<30, chain_only<chain_fault::none>>(26 - scale)), 0u);
  EXPECT_GT((differing<30, chain_only<chain_fault::window>>(26 - scale)), 0u);
  EXPECT_GT((differing<30, chain_only<chain_fault::jumps>>(26 - scale)), 0u);
  EXPECT_GT((differing<30, chain_only<chain_fault::stale>>(26 - scale)), 0u);
  EXPECT_GT((differing<30, chain_only<chain_fault::alone>>(26 - scale)), 0u);
}

}  // namespace
