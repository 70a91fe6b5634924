// The walk on threads (-j: a plan without a journal, its tasks on a pool)
// writes exactly the file of the sequential walk and treats its children,
// on any number of threads, through the program's own run_walk.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "filter.hpp"
#include "run_walk.hpp"
#include "thread_pool.hpp"
#include "walk.hpp"

namespace {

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

// The program's lines, written as the program writes them, and the children
// the skipping walk treats.
struct line_sink {
  static constexpr bool sees_every_child = false;
  subtree_skipping skipping{true, 0};
  std::fstream &out;
  uint64_t &children;
  void operator()(child_view &c) {
    children++;
    if (selected(c.counters())) output(c.record(), out);
  }
  void skipped(ind_t, ind_t n) { children += n; }
};

std::string sequential_file(int m, int k, uint64_t *children = nullptr) {
  temp_file f;
  std::fstream out(f.path(), std::ios::out | std::ios::trunc);
  uint64_t n = 0;
  walk_children(start_semigroup(m, k), line_sink{{true, 0}, out, n});
  out.close();
  if (children) *children = n;
  return f.contents();
}

std::string threads_file(int m, int k, int threads, uint64_t *children = nullptr) {
  temp_file f;
  result_file out(f.path());
  EXPECT_TRUE(out.lock());
  thread_pool pool(threads);
  run_request r{m, k, threads, "", nullptr};
  r.result = &out;
  r.pool = &pool;
  run_outcome o = run_walk(r);
  EXPECT_EQ(o.status, 0);
  EXPECT_TRUE(out.close());
  if (children) *children = o.children;
  return f.contents();
}

void expect_same_file(int m, int k) {
  std::string want = sequential_file(m, k);
  for (int threads : {1, 2, 7, 64})
    EXPECT_EQ(threads_file(m, k, threads), want) << "m=" << m << " k=" << k << " threads=" << threads;
}

TEST(ParallelWalk, SameResultFileAtTheBuildsBound) {
  for (auto [m, k] : {std::pair{13, 1}, {16, 3}, {20, 4}, {28, 6}, {14, 2}, {19, 3}, {23, 4}})
    if (genus_bound <= 100 || k > 1) expect_same_file(m, k);
}

TEST(ParallelWalk, StartPrunedOrWithoutChildren) {
  expect_same_file(3, 1);
  expect_same_file(9, 3);
  expect_same_file(4, 1);
}

// -j 1 is the sequential walk itself, which counts nothing.
TEST(ParallelWalk, CountsTheChildrenOfTheSequentialWalk) {
  uint64_t sequential = 0;
  sequential_file(16, 2, &sequential);
  for (int threads : {2, 3, 16}) {
    uint64_t n = 0;
    threads_file(16, 2, threads, &n);
    EXPECT_EQ(n, sequential) << "threads=" << threads;
  }
}

}  // namespace
