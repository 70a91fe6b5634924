// The kernel alone against the published numbers of numerical semigroups by
// genus, the way a chess engine checks perft: every semigroup of genus g and
// multiplicity m is reached once from O_m by removing generators from the
// conductor on, the multiplicity excepted.
#include <gtest/gtest.h>

#include <vector>

#include "monoid.hpp"
#include "monoid_scalar.hpp"
#include "semigroup_counts.hpp"
#include "straight_walk.hpp"

namespace {

struct scalar_kernel {
  using iter = scalar::generator_iter;
  static void remove(monoid &d, const monoid &s, ind_t g, ind_t p) { scalar::remove_generator(d, s, g, p); }
};

template <class K>
void count_below(const monoid &s, ind_t max_genus, std::vector<uint64_t> &count) {
  count[s.genus]++;
  if (s.genus == max_genus) return;
  typename K::iter it(s);
  ind_t pos = 0;
  monoid child;
  while (it.move_next()) {
    if (it.get_gen() == s.min) continue;  // a child with another multiplicity has its own root
    K::remove(child, s, it.get_gen(), pos++);
    count_below<K>(child, max_genus, count);
  }
}

template <class K>
std::vector<uint64_t> count_by_genus(ind_t max_genus) {
  std::vector<uint64_t> count(max_genus + 1, 0);
  monoid root;
  for (int m = 1; ind_t(m) <= max_genus + 1; m++) {
    init_ordinary(root, m);
    count_below<K>(root, max_genus, count);
  }
  return count;
}

TEST(GenusCount, VectorKernelMatchesPublishedCountsToGenus30) {
  std::vector<uint64_t> want(semigroup_counts, semigroup_counts + 31);
  EXPECT_EQ(count_by_genus<vector_kernel>(30), want);
}

TEST(GenusCount, ScalarTwinMatchesPublishedCountsToGenus26) {
  std::vector<uint64_t> want(semigroup_counts, semigroup_counts + 27);
  EXPECT_EQ(count_by_genus<scalar_kernel>(26), want);
}

}  // namespace
