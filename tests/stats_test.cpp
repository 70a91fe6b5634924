// The profile of a walk, genus by genus, against a naive walk that pops
// every child and applies the pruning rule to it, as the walk's order has it.
#include <gtest/gtest.h>

#include <fstream>

#include "filter.hpp"
#include "naive_semigroup.hpp"
#include "run_stats.hpp"
#include "run_walk.hpp"
#include "thread_pool.hpp"
#include "walk.hpp"

namespace {

// The filter restated on the naive invariants. rho is the distance from the conductor up to the
// next multiple of min: for min 13 and conductor 40, (40 + 12) / 13 * 13 = 52 and rho = 12. A
// negative Wilf number is enough; one up to rho also needs the other three conditions, and 40 > 39
// meets the last.
bool naive_selected(const invariants &v) {
  int64_t rho = (v.conductor + v.min - 1) / v.min * v.min - v.conductor;
  return v.wilf < 0 || (v.wilf <= rho && v.e >= 3 && v.left_primitive >= 2 && v.conductor > 3 * v.min);
}

// Adds the tree below s to st. Each node counts itself as pruned or expanded at its own genus,
// while a child is counted by its parent at genus + 1, so the start never appears among the
// children.
void naive_profile(const naive_semigroup &s, int64_t bound, run_stats &st) {
  invariants v = invariants_of(s);
  if (3 * v.left_primitive >= v.min) {
    st.by_genus[v.genus].pruned++;
    return;
  }
  st.by_genus[v.genus].expanded++;
  std::vector<naive_semigroup> children = naive_children(s);
  for (const naive_semigroup &c : children) {
    genus_counts &at = st.by_genus[v.genus + 1];
    at.children++;
    // With bound 26, the children of a genus 25 node are at the last level: counted and filtered,
    // but not walked, so they are neither pruned nor expanded.
    if (v.genus >= bound - 1) at.last_level++;
    if (naive_selected(invariants_of(c))) at.lines++;
  }
  if (v.genus < bound - 1)
    for (auto c = children.rbegin(); c != children.rend(); ++c) naive_profile(*c, bound, st);
}

// The program's sink: lines of the selected children, the rest left out
// where it can be, the profile from the walk's hooks.
struct profile_sink : profile_hooks {
  static constexpr bool sees_every_child = false;
  void operator()(child_view &c) {
    if (selected(c.counters())) profile->line(c.counters().genus);
  }
  void skipped(ind_t, ind_t) {}
};

// At the first genus that differs, where gets each field as a/b and the comparison stops; on
// equality it is left as it was.
bool same(const run_stats &a, const run_stats &b, std::string &where) {
  for (ind_t g = 0; g <= genus_bound; g++) {
    const genus_counts &x = a.by_genus[g], &y = b.by_genus[g];
    if (x != y) {
      where = "genus " + std::to_string(g) + ":";
      for (const genus_field &f : genus_fields)
        where += " " + std::to_string(x.*f.member) + "/" + std::to_string(y.*f.member) + " " + f.column;
      return false;
    }
  }
  return true;
}

template <ind_t bound>
void expect_naive_profile(int m, int k) {
  run_stats want{bound}, walked{bound};
  // The start has the gaps 1 to m - 1 and m + k, so genus m and conductor m + k + 1.
  naive_profile(naive_semigroup::ordinary(m).without(m + k), bound, want);
  walk_children<bound>(start_semigroup(m, k), profile_sink{{&walked}});
  std::string where;
  EXPECT_TRUE(same(walked, want, where)) << "m=" << m << " k=" << k << " bound=" << bound << ", " << where;
  // The walk on threads runs at the build's bound only.
  if constexpr (bound == genus_bound)
    for (int threads : {1, 4}) {
      run_stats parallel{bound};
      result_file out("/dev/null");
      ASSERT_TRUE(out.lock());
      thread_pool pool(threads);
      run_request r{m, k, threads, "", &parallel, true};
      r.result = &out;
      r.pool = &pool;
      EXPECT_EQ(run_walk(r).status, 0);
      EXPECT_TRUE(same(parallel, want, where))
          << "m=" << m << " k=" << k << " bound=" << bound << " threads=" << threads << ", " << where;
    }
}

TEST(Profile, MatchesNaiveWalk) {
  // The start's generators below the conductor are m to m + k - 1, k of them, so it is pruned once
  // 3 * k >= m. The limit m + 3 lets in one such k: for m = 13, k = 4 is expanded and k = 5
  // pruned.
  for (int m = 3; m <= 18; m++)
    for (int k = 1; k < m; k++)
      if (3 * k < m + 3) expect_naive_profile<26>(m, k);  // pruned starts too
}

TEST(Profile, MatchesNaiveWalkWithLines) {
  expect_naive_profile<33>(13, 1);  // lines from genus 29 on
  run_stats st{33};
  naive_profile(naive_semigroup::ordinary(13).without(14), 33, st);
  // Shows that the match above covers lines at all: two counts of zero would pass it too.
  EXPECT_GT(st.total().lines, 0u);
}

TEST(Profile, MatchesNaiveWalkAtTheBuildsBound) {
  for (auto [m, k] : {std::pair{7, 1}, {9, 2}, {12, 3}, {16, 5}})
    expect_naive_profile<genus_bound>(m, k);
}

TEST(Profile, CsvHasOneRowPerGenusAndATotal) {
  run_stats st;
  walk_children(start_semigroup(16, 2), profile_sink{{&st}});
  std::string path = testing::TempDir() + "stats_test.csv";
  stats_source source{"treewalk_x", "0123456789ab-dirty"};
  ASSERT_TRUE(st.write_csv(path, 16, "exhaustive", source));
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "genus,children,expanded,pruned,last_level_children,lines,skipped_subtrees,walk,program,commit");
  std::getline(in, line);
  EXPECT_EQ(line, "16,0,1,0,0,0,0,exhaustive,treewalk_x,0123456789ab-dirty");  // the start: expanded, never treated
  int rows = 1;
  std::string last;
  while (std::getline(in, line)) rows++, last = line;
  // Genus 16 to genus_bound makes genus_bound - 16 + 1 rows, and the total is one more.
  EXPECT_EQ(rows, int(genus_bound) - 16 + 2);
  genus_counts t = st.total();
  EXPECT_EQ(last, "total," + std::to_string(t.children) + "," + std::to_string(t.expanded) + "," +
                      std::to_string(t.pruned) + "," + std::to_string(t.last_level) + "," +
                      std::to_string(t.lines) + "," + std::to_string(t.skipped) +
                      ",exhaustive,treewalk_x,0123456789ab-dirty");
  EXPECT_FALSE(st.write_csv("/nonexistent/dir/stats.csv", 16, "exhaustive", source));
}

}  // namespace
