// The chain bound: every node of a chain sees the semigroup and counters
// that docs/chain-bound.md derives for it, the answer a node inherits is the
// one it would get on its own, the bound never claims a subtree whose least
// score is at or below the threshold, and each error planted in it makes a
// skipping walk lose lines or its window's least score wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "walk.hpp"
#include "widened_lines.hpp"

namespace {

#ifdef TREEWALK_SMALL_TABLES
constexpr int scale = 3;
#else
constexpr int scale = 0;
#endif

// Walks the tree below s as the walk expands it (pruning rule and bound
// only), with every array complete. At every node with children: its chain
// root gives its own counters exactly, a first child's chain root is its
// parent's, and wherever the chain bound claims the subtree for a pair of
// thresholds, every descendant with e >= 3 has a score above it. Returns
// that least.
template <ind_t bound>
least_below least_score_below(const monoid &s, const chain_root *parent, uint64_t &nodes, uint64_t &claims) {
  least_below least;
  if (cut(s)) return least;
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
  generator_iter<CHILDREN> it(s);
  ind_t pos = 0;
  monoid child;
  while (it.move_next()) {
    remove_generator(child, s, it.get_gen(), pos);
    least.add(child);
    if (s.genus < bound - 1) least.add(least_score_below<bound>(child, pos == 0 ? &r : nullptr, nodes, claims));
    pos++;
  }
  if (pos == 0) return least;
  nodes++;
  for (const subtree_skipping &t : widened)
    if (c >= chain_clear_from<bound>(r, score_rule_of(t, m))) {
      claims++;
      EXPECT_GT(least.score(t), t.threshold) << "T = " << t.threshold << " U = " << t.wilf_threshold << ": "
                                             << line_text(s);
    }
  return least;
}

TEST(ChainBound, NodesSeeTheirChainAndClaimsHold) {
  uint64_t nodes = 0, claims = 0;
  for (int m = 4; m <= 24 - 2 * scale; m++)
    for (int k = 1; 3 * k < m; k++) least_score_below<26>(start_semigroup(m, k), nullptr, nodes, claims);
  for (int m = 4; m <= 18 - 2 * scale; m++)
    for (int k = 1; 3 * k < m; k++) least_score_below<34>(start_semigroup(m, k), nullptr, nodes, claims);
  for (int m = 4; m <= 14 - 2 * scale; m++)
    for (int k = 1; 3 * k < m; k++) least_score_below<44>(start_semigroup(m, k), nullptr, nodes, claims);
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
    closings_by_class<chain_fault::none>(r, apery, open_one, cp, sums, most_added, one);
    closings_by_class<chain_fault::none>(r, apery, open_two, cp, sums, most_added, two);
    closings_by_sums(r, apery, open_one, cp, sums, one);
    closings_by_sums(r, apery, open_two, cp, sums, two);
    for (int64_t i = 0; i <= most_added; i++) {
      EXPECT_EQ(one.by_own[i], two.by_own[i]) << line_text(s) << " cp " << cp;
      EXPECT_EQ(one.free_by_own[i], two.free_by_own[i]) << line_text(s) << " cp " << cp;
      EXPECT_EQ(one.free_far[i], two.free_far[i]) << line_text(s) << " cp " << cp;
      EXPECT_EQ(one.free_near[i], two.free_near[i]) << line_text(s) << " cp " << cp;
    }
    EXPECT_EQ(one.cheap_far, two.cheap_far) << line_text(s) << " cp " << cp;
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

// The least score over a descendant's window, made once per conductor,
// against each child of the window counted in turn by the score's
// definition; each error planted in the score makes some of them differ.
// At one conductor the window's members of T have no child: held to the
// children outside a set T, for T empty, the multiples of m and the
// semigroup <m, m + 3, 2m + 5>.
template <score_fault F>
size_t window_least_differs() {
  size_t differs = 0;
  for (int64_t m : {4, 7, 20, 64, 88}) {
    member_bits sets[3] = {};
    sets[1].w[0] = sets[2].w[0] = 1;
    sets[1].close_under(ind_t(m));
    for (int64_t g : {m, m + 3, 2 * m + 5}) sets[2].close_under(ind_t(g));
    for (const subtree_skipping &t : widened) {
      const score_rule rule = score_rule_of<F>(t, m);
      for (int64_t cp = m; cp <= 5 * m; cp += 3)
        for (int64_t E : {1, 3, 4, 5, 9, 30})
          for (int64_t L : {0, 1, 17, 60})
            for (int set = 0; set < 3; set++) {
              if (set > 0 && cp + m > int64_t(span_bits)) continue;
              const member_bits &T = sets[set];
              int64_t e = E - 1 > 3 ? E - 1 : 3, least = INT64_MAX;
              for (int64_t x = cp; x < cp + m; x++) {
                if (set > 0 && T.has(ind_t(x))) continue;
                const int64_t c = x + 1, left = L + x - cp;
                // A child with conductor c: margin above 3 * min, else W + T - U.
                const int64_t score = c > 3 * m ? e * left - m * ((c + m - 1) / m)
                                                : e * left - c + t.threshold - t.wilf_threshold;
                least = std::min(least, score);
              }
              const int64_t bound = set == 0 ? least_child_score(E, L, cp, m, rule)
                                             : child_scores(cp, m, rule, T).least(E, L);
              // A window inside T: no child, and a bound above any score.
              differs += least == INT64_MAX ? bound < child_scores::no_child / 2 : bound != least;
            }
    }
  }
  return differs;
}

TEST(ChainBound, LeastChildScoreIsTheWindowsLeast) {
  EXPECT_EQ(window_least_differs<score_fault::none>(), 0u);
  EXPECT_GT(window_least_differs<score_fault::top_2m>(), 0u);
  EXPECT_GT(window_least_differs<score_fault::top_4m>(), 0u);
  EXPECT_GT(window_least_differs<score_fault::forgets_threshold>(), 0u);
  EXPECT_GT(window_least_differs<score_fault::forgets_wilf>(), 0u);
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
void judge_ranges(const monoid &s, const subtree_skipping &t, range_claims &claims) {
  if (cut(s)) return;
  chain_root r;
  find_chain_root(s, r);
  const score_rule T = score_rule_of(t, r.m);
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
    judge_ranges<bound, F>(child, t, claims);
  }
}

template <chain_fault F>
range_claims ranges_of_small_trees() {
  range_claims claims;
  for (subtree_skipping t : {subtree_skipping{true, 0, -1}, subtree_skipping{true, 20, 20}})
    for (int m = 5; m <= 17 - scale; m += 3) judge_ranges<24, F>(start_semigroup(m, 1), t, claims);
  return claims;
}

TEST(ChainBound, RangesAreClearOnlyWhereEachConductorIs) {
  range_claims claims = ranges_of_small_trees<chain_fault::none>();
  EXPECT_EQ(claims.wrong, 0u);
  EXPECT_GT(claims.clear, 10000u);
  // A range whose left is counted from its top end claims too much.
  EXPECT_GT(ranges_of_small_trees<chain_fault::range>().wrong, 0u);
}

// Starts and pairs of thresholds where a walk with Policy loses lines that
// the walk which visits everything finds.
template <ind_t bound, class Policy>
size_t differing(int most) {
  size_t n = 0;
  for (int m = 4; m <= most; m++)
    for (int k = 1; 3 * k < m; k++)
      for (subtree_skipping t : widened) {
        std::vector<std::string> full, skipping;
        t.on = false;
        walk_children<bound>(start_semigroup(m, k), line_sink<Policy>{t, full});
        t.on = true;
        walk_children<bound>(start_semigroup(m, k), line_sink<Policy>{t, skipping});
        n += full != skipping;
      }
  return n;
}

// Bound KS alone, with an error planted in the chain bound: what the chain
// bound adds is what the comparison sees.
template <chain_fault C, score_fault S = score_fault::none>
struct chain_only : fast_bound<bound_fault::none, C, S> {
  static bool holds_no_line(const monoid &, ind_t, ind_t, const score_rule &) { return false; }
};

TEST(ChainBound, PlantedErrorsAreCaught) {
  EXPECT_EQ((differing<30, chain_only<chain_fault::none>>(26 - scale)), 0u);
  EXPECT_GT((differing<30, chain_only<chain_fault::window>>(26 - scale)), 0u);
  EXPECT_GT((differing<30, chain_only<chain_fault::jumps>>(26 - scale)), 0u);
  EXPECT_GT((differing<30, chain_only<chain_fault::stale>>(26 - scale)), 0u);
  EXPECT_GT((differing<30, chain_only<chain_fault::alone>>(26 - scale)), 0u);
  // These three need the deeper trees: the first errs only below 3m, where
  // generators near the window can sum into it, the second only where T
  // holds the j + m of a far generator, the third only where the near
  // generators' closings decide.
  EXPECT_GT((differing<45, chain_only<chain_fault::low>>(23)), 0u);
  EXPECT_GT((differing<45, chain_only<chain_fault::far>>(23)), 0u);
  EXPECT_GT((differing<45, chain_only<chain_fault::near>>(23)), 0u);
  EXPECT_GT((differing<30, chain_only<chain_fault::none, score_fault::top_4m>>(26 - scale)), 0u);
  EXPECT_GT((differing<30, chain_only<chain_fault::none, score_fault::forgets_wilf>>(26 - scale)), 0u);
}

}  // namespace
