// The random-probe estimate against the sizes of walks that are walked in full.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "estimate_probe.hpp"
#include "walk.hpp"

namespace {

template <ind_t bound>
std::vector<double> children_by_genus(const monoid &start) {
  std::vector<double> by(bound + 1, 0.0);
  walk_children<bound>(start, [&](child_view &c) { by[c.counters().genus]++; });
  return by;
}

void expect_near(double estimate, double error, double truth, const std::string &what) {
  EXPECT_LE(std::abs(estimate - truth), 4 * error) << what << ": " << estimate << " +- " << error;
}

// exact_nodes as in estimate_walk: 1 probes from the start node on.
template <ind_t bound>
void check_start(int m, int k, size_t exact_nodes) {
  SCOPED_TRACE("m = " + std::to_string(m) + ", k = " + std::to_string(k) + ", bound " +
               std::to_string(bound) + ", exact_nodes " + std::to_string(exact_nodes));
  monoid start = start_semigroup(m, k);
  std::vector<double> truth = children_by_genus<bound>(start);
  walk_estimate e = estimate_walk<bound>(start, 4000, 20240601, exact_nodes);
  double total = 0;
  for (double n : truth) total += n;
  for (ind_t g = 0; g <= e.exact_genus; g++) EXPECT_EQ(e.children[g], truth[g]) << "genus " << g;
  if (e.frontier == 0) {
    EXPECT_EQ(e.total, total);
    EXPECT_EQ(e.total_error, 0);
    return;
  }
  expect_near(e.total, e.total_error, total, "total");
  // Genera that hold few children are reached by few probes and get rough
  // standard errors: the test takes the first one estimated, the one with
  // the most children and the one where half of all children are reached.
  ind_t peak = ind_t(std::max_element(truth.begin(), truth.end()) - truth.begin()), half = 0;
  for (double below = 0; below < total / 2;) below += truth[++half];
  for (ind_t g : {e.exact_genus + 1, peak, half})
    if (g > e.exact_genus && g <= bound)
      expect_near(e.children[g], e.error[g], truth[g], "genus " + std::to_string(g));
}

// From trees that die out long before the bound to a chain (13 4), a single
// level (41 13) and a start that is cut (13 5); then trees still growing at
// a low bound, most of their children at the last levels.
TEST(Estimate, NearTheSizesOfWalksInFull) {
  const std::pair<int, int> starts[] = {{16, 2}, {20, 3}, {25, 5}, {40, 10}, {13, 4}, {41, 13}, {13, 5}};
  for (size_t exact_nodes : {size_t(1), size_t(50), size_t(4096)})
    for (auto [m, k] : starts) check_start<genus_bound>(m, k, exact_nodes);
}

TEST(Estimate, NearTheSizesOfWalksCutByTheBound) {
  const std::pair<int, int> starts[] = {{13, 1}, {19, 1}, {16, 2}, {30, 4}};
  for (size_t exact_nodes : {size_t(1), size_t(50)})
    for (auto [m, k] : starts) check_start<36>(m, k, exact_nodes);
}

TEST(Estimate, SmallWalksAreCountedInFull) {
  walk_estimate e = estimate_walk(start_semigroup(16, 2), 10, 1);
  EXPECT_EQ(e.frontier, 0u);
  EXPECT_EQ(e.exact_genus, genus_bound);
}

TEST(Estimate, TheSameForTheSameSeed) {
  monoid start = start_semigroup(16, 2);
  walk_estimate a = estimate_walk(start, 500, 7, 50), b = estimate_walk(start, 500, 7, 50),
                c = estimate_walk(start, 500, 8, 50);
  EXPECT_EQ(a.children, b.children);
  EXPECT_EQ(a.error, b.error);
  EXPECT_EQ(a.total, b.total);
  EXPECT_NE(a.total, c.total);
}

}  // namespace
