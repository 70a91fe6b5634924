// The walk treats exactly the children a naive walk over gap sets treats, in
// the same order, with the same invariants.
#include <gtest/gtest.h>

#include <vector>

#include "naive_semigroup.hpp"
#include "walk.hpp"

namespace {

invariants invariants_of(const monoid &m) {
  invariants v{int64_t(m.genus), int64_t(m.conductor), int64_t(m.min), int64_t(m.e),
               int64_t(m.left),  int64_t(m.left_primitive), int64_t(m.wilf), {}};
  for (ind_t i = 1; i < m.conductor + m.min; i++)
    if (m.decs[i] == 1) v.generators.push_back(int64_t(i));
  return v;
}

monoid start_semigroup(int m, int k) {
  monoid O, S;
  init_ordinary(O, m);
  remove_generator(S, O, ind_t(m + k), ind_t(k));
  return S;
}

template <ind_t bound>
std::vector<invariants> walked(int m, int k) {
  std::vector<invariants> seen;
  walk_children<bound>(start_semigroup(m, k), [&](const monoid &c) { seen.push_back(invariants_of(c)); });
  return seen;
}

std::vector<invariants> naive_walked(int m, int k, int64_t bound) {
  std::vector<invariants> seen;
  naive_walk(naive_semigroup::ordinary(m).without(m + k), bound,
             [&](const naive_semigroup &c) { seen.push_back(invariants_of(c)); });
  return seen;
}

template <ind_t bound>
void expect_same_walk(int m, int k) {
  std::vector<invariants> got = walked<bound>(m, k), want = naive_walked(m, k, bound);
  ASSERT_EQ(got.size(), want.size()) << "m=" << m << " k=" << k << " bound=" << bound;
  for (size_t i = 0; i < got.size(); i++)
    ASSERT_EQ(got[i], want[i]) << "child " << i << " of m=" << m << " k=" << k << " bound=" << bound;
}

// The whole walk of the build for starts whose trees are small.
TEST(Walk, MatchesNaiveWalkAtTheBuildsBound) {
  for (int m = 3; m <= 12; m++)
    for (int k = 1; k < m; k++)
      if (m <= 9 || k >= 2) expect_same_walk<genus_bound>(m, k);
}

// Deeper trees, cut short by a lower bound.
TEST(Walk, MatchesNaiveWalkAtLowerBounds) {
  for (int m = 4; m <= 22; m++)
    for (int k = 1; 3 * k < m; k++) expect_same_walk<26>(m, k);
  for (int m = 10; m <= 16; m++) expect_same_walk<30>(m, 1);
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
