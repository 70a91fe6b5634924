// The walk on many threads writes exactly the file of the sequential walk.
// Result lines are rare, so besides the program's own selection these tests
// select a third of all children, which puts thousands of lines in order.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "parallel_walk.hpp"
#include "walk.hpp"

namespace {

struct select_a_third {
  static constexpr bool allows_skipping = false;
  static bool wants(const monoid &m) { return (m.genus + m.conductor + m.e) % 3 == 0; }
};

class temp_file {
 public:
  temp_file() {
    char name[] = "/tmp/parallel_test_XXXXXX";
    int fd = mkstemp(name);
    close(fd);
    path_ = name;
  }
  ~temp_file() { std::remove(path_.c_str()); }
  const std::string &path() const { return path_; }
  std::string contents() const {
    std::ifstream in(path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  std::string path_;
};

// Writes the lines of the children Select wants, as the program writes its own.
template <class Select>
struct line_sink {
  static constexpr bool sees_every_child = !Select::allows_skipping;
  std::fstream &out;
  void operator()(child_view &c) {
    if (Select::wants(c.counters())) output(c.record(), out);
  }
  void skipped(ind_t, ind_t) {}
};

template <ind_t bound, class Select>
std::string sequential_file(const monoid &start) {
  temp_file f;
  std::fstream out(f.path(), std::ios::out | std::ios::trunc);
  walk_children<bound>(start, line_sink<Select>{out});
  out.close();
  return f.contents();
}

template <ind_t bound, class Select>
std::string parallel_file(const monoid &start, int threads, uint64_t *children = nullptr) {
  temp_file f;
  std::fstream out(f.path(), std::ios::out | std::ios::trunc);
  parallel_options opt;
  opt.count = true;
  parallel_report r = walk_in_parallel<bound, Select>(start, threads, out, opt);
  if (children) *children = r.children;
  // Every task walks on a stack of its own: none runs inside another's split.
  EXPECT_EQ(r.deepest_nesting, 1) << "threads=" << threads;
  out.close();
  return f.contents();
}

template <ind_t bound, class Select>
void expect_same_file(int m, int k) {
  monoid start = start_semigroup(m, k);
  std::string want = sequential_file<bound, Select>(start);
  for (int threads : {1, 2, 7, 64})
    EXPECT_EQ((parallel_file<bound, Select>(start, threads)), want)
        << "m=" << m << " k=" << k << " bound=" << bound << " threads=" << threads;
}

TEST(ParallelWalk, SameLinesInTheSameOrder) {
  for (auto [m, k] : {std::pair{7, 1}, {10, 1}, {13, 1}, {14, 2}, {16, 2}, {19, 3}, {23, 4}})
    expect_same_file<34, select_a_third>(m, k);
}

TEST(ParallelWalk, SameResultFileAtTheBuildsBound) {
  for (auto [m, k] : {std::pair{13, 1}, {16, 3}, {20, 4}, {28, 6}})
    if (genus_bound <= 100 || k > 1) expect_same_file<genus_bound, select_results>(m, k);
}

TEST(ParallelWalk, StartPrunedOrWithoutChildren) {
  expect_same_file<genus_bound, select_a_third>(3, 1);
  expect_same_file<genus_bound, select_a_third>(9, 3);
  expect_same_file<genus_bound, select_a_third>(4, 1);
}

TEST(ParallelWalk, CountsTheChildrenOfTheSequentialWalk) {
  monoid start = start_semigroup(16, 2);
  uint64_t sequential = 0;
  walk_children<40>(start, [&](child_view &) { sequential++; });
  for (int threads : {1, 3, 16}) {
    uint64_t n = 0;
    parallel_file<40, select_results>(start, threads, &n);
    EXPECT_EQ(n, sequential) << "threads=" << threads;
  }
}

}  // namespace
