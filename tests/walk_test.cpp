// The walk treats exactly the children that a naive walk over gap sets
// treats, in the same order, with the same invariants; and exactly those of
// the straightforward walk, which builds every child in full.
#include <gtest/gtest.h>

#include <vector>

#include "naive_semigroup.hpp"
#include "straight_walk.hpp"
#include "walk.hpp"

namespace {

invariants invariants_of(const monoid &m) {
  invariants v{int64_t(m.genus), int64_t(m.conductor), int64_t(m.min), int64_t(m.e),
               int64_t(m.left),  int64_t(m.left_primitive), int64_t(m.wilf), {}};
  for (ind_t i = 1; i < m.conductor + m.min; i++)
    if (m.decs[i] == 1) v.generators.push_back(int64_t(i));
  return v;
}

// The counters the walk hands over first, then the array built on request.
invariants seen_child(child_view &c) {
  invariants before = invariants_of(c.counters());
  invariants v = invariants_of(c.record());
  before.generators = v.generators;
  EXPECT_EQ(before, v) << "counters changed when the array was built";
  return v;
}

template <ind_t bound>
std::vector<invariants> walked(int m, int k) {
  std::vector<invariants> seen;
  walk_children<bound>(start_semigroup(m, k), [&](child_view &c) { seen.push_back(seen_child(c)); });
  return seen;
}

std::vector<invariants> naive_walked(int m, int k, int64_t bound) {
  std::vector<invariants> seen;
  naive_walk(naive_semigroup::ordinary(m).without(m + k), bound,
             [&](const naive_semigroup &c) { seen.push_back(invariants_of(c)); });
  return seen;
}

template <ind_t bound>
void expect_same_as_naive(int m, int k) {
  std::vector<invariants> got = walked<bound>(m, k), want = naive_walked(m, k, bound);
  ASSERT_EQ(got.size(), want.size()) << "m=" << m << " k=" << k << " bound=" << bound;
  for (size_t i = 0; i < got.size(); i++)
    ASSERT_EQ(got[i], want[i]) << "child " << i << " of m=" << m << " k=" << k << " bound=" << bound;
}

// The whole walk of the build for starts whose trees are small.
TEST(Walk, MatchesNaiveWalkAtTheBuildsBound) {
  for (int m = 3; m <= 12; m++)
    for (int k = 1; k < m; k++)
      if (m <= 9 || k >= 2) expect_same_as_naive<genus_bound>(m, k);
}

// Deeper trees, cut short by a lower bound.
TEST(Walk, MatchesNaiveWalkAtLowerBounds) {
  for (int m = 4; m <= 22; m++)
    for (int k = 1; 3 * k < m; k++) expect_same_as_naive<26>(m, k);
  for (int m = 10; m <= 16; m++) expect_same_as_naive<30>(m, 1);
}

TEST(Walk, StraightWalkMatchesNaiveWalk) {
  for (int m = 4; m <= 16; m++)
    for (int k = 1; 3 * k < m; k++) {
      std::vector<invariants> got;
      straight_walk_children<24>(start_semigroup(m, k),
                                 [&](child_view &c) { got.push_back(invariants_of(c.record())); });
      EXPECT_EQ(got, naive_walked(m, k, 24)) << "m=" << m << " k=" << k;
    }
}

// Folds each child's counters and generators into a running digest, so that
// long walks can be compared without holding every child.
struct walk_digest {
  uint64_t children = 0, hash = 0;
  void mix(uint64_t x) { hash = (hash ^ x) * 0x100000001b3ull + 0x9e3779b97f4a7c15ull; }
  void add(const monoid &m) {
    children++;
    for (ind_t x : {m.genus, m.conductor, m.min, m.e, m.left, m.left_primitive, m.wilf}) mix(x);
    for (ind_t i = 1; i < m.conductor + m.min; i++)
      if (m.decs[i] == 1) mix(i);
  }
  // The counters handed over first must be those of the built record.
  void add(child_view &c) {
    monoid before = c.counters();
    const monoid &built = c.record();
    EXPECT_TRUE(before.conductor == built.conductor && before.genus == built.genus &&
                before.min == built.min && before.e == built.e && before.left == built.left &&
                before.left_primitive == built.left_primitive && before.wilf == built.wilf);
    add(built);
  }
  bool operator==(const walk_digest &o) const { return children == o.children && hash == o.hash; }
};

// Every start the build accepts whose tree is small enough, at the build's
// own bound: this is where arrays are built only in part.
TEST(Walk, MatchesStraightWalkOnManyStarts) {
  uint64_t total = 0;
  for (int m = 4; ind_t(m) <= max_multiplicity; m++)
    for (int k = 1; 3 * k < m; k++) {
      // The trees grow fast with m - 3k, and for k = 1 with the bound.
      int slack = k == 1 ? (genus_bound > 100 ? 6 : 9) : m <= 50 ? 8 : 2;
      if (m > 3 * k + slack) continue;
      walk_digest fast, straight;
      walk_children(start_semigroup(m, k), [&](child_view &c) { fast.add(c); });
      straight_walk_children(start_semigroup(m, k),
                             [&](child_view &c) { straight.add(c.record()); });
      EXPECT_EQ(fast, straight) << "m=" << m << " k=" << k;
      total += straight.children;
    }
  EXPECT_GT(total, 100000u);
}

// What a run reports: the lines in order and the children per genus.
struct run_outcome {
  std::vector<invariants> lines;
  std::vector<uint64_t> children = std::vector<uint64_t>(genus_bound + 1, 0);
  bool operator==(const run_outcome &o) const { return lines == o.lines && children == o.children; }
};

struct outcome_sink {
  static constexpr bool sees_every_child = false;
  run_outcome &out;
  void operator()(child_view &c) {
    out.children[c.counters().genus]++;
    if (selected(c.counters())) out.lines.push_back(invariants_of(c.record()));
  }
  void skipped(ind_t genus, ind_t n) { out.children[genus] += n; }
};

// The walk may leave out children that cannot be selected; what it reports
// must not change. m = 13, k = 1 has a line at genus 29.
TEST(Walk, LeavingOutUnselectableChildrenChangesNoOutcome) {
  for (auto [m, k] : {std::pair{13, 1}, {15, 1}, {16, 2}, {20, 3}, {22, 4}, {25, 6}, {31, 9}}) {
    if (ind_t(m) > max_multiplicity || (genus_bound > 100 && k == 1)) continue;
    run_outcome fast, straight;
    walk_children(start_semigroup(m, k), outcome_sink{fast});
    straight_walk_children(start_semigroup(m, k), [&](child_view &c) {
      straight.children[c.counters().genus]++;
      if (selected_as_specified(c.counters())) straight.lines.push_back(invariants_of(c.record()));
    });
    EXPECT_EQ(fast, straight) << "m=" << m << " k=" << k;
  }
}

// The floor the walk skips by never exceeds a child's Wilf number.
TEST(Walk, WilfFloorBoundsEveryChild) {
  for (int m = 5; m <= 20; m++)
    for (int k = 1; 3 * k < m; k++)
      walk_children<36>(start_semigroup(m, k), [&](child_view &c) {
        const monoid &p = c.parent();
        int64_t floor = int64_t(p.wilf) - 1 - int64_t(p.left) +
                        (int64_t(p.e) - 2) * int64_t(c.gen() - p.conductor);
        ASSERT_LE(floor, int64_t(c.counters().wilf)) << "m=" << m << " k=" << k;
      });
}

TEST(Walk, PrunedStartTreatsNothing) {
  EXPECT_TRUE(walked<genus_bound>(3, 1).empty());
  EXPECT_TRUE(walked<genus_bound>(9, 3).empty());
}

TEST(Walk, FourOneTreatsChildrenInGeneratorOrder) {
  // {0, 4, 6, 7, 8, ...}: children without 6, 7 and 9, treated in that order.
  std::vector<invariants> seen = walked<genus_bound>(4, 1);
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen[0].conductor, 7);
  EXPECT_EQ(seen[1].conductor, 8);
  EXPECT_EQ(seen[2].conductor, 10);
}

}  // namespace
