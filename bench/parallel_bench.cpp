// Parallel section of the benchmark: the speed-up of the walk on N threads
// over one, beside this machine's own limit for N, measured the same way:
// N independent single-threaded walks at once, against one alone.
#include "parallel_bench.hpp"

#include <sched.h>

#include <algorithm>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "bench_walks.hpp"
#include "result_file.hpp"
#include "run_walk.hpp"
#include "thread_pool.hpp"

namespace {

// The program's -j N, its lines into /dev/null; the children it treated.
uint64_t walk_on_threads(int m, int k, int threads) {
  result_file out("/dev/null");
  thread_pool pool(threads);
  // The walk of the one-thread runs, which visits every descendant.
  run_request r{m, k, threads, "", nullptr, true};
  r.result = &out;
  r.pool = &pool;
  if (!out.lock()) return 0;
  run_outcome o = run_walk(r);
  out.close();
  return o.status == 0 ? o.children : 0;
}

// The best of a few runs: this machine's speed wanders from run to run.
double seconds_of(const std::function<void()> &f, int runs = 3) {
  double best = 1e300;
  for (int i = 0; i < runs; i++) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (s < best) best = s;
  }
  return best;
}

int processors() {
  cpu_set_t set;
  return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

}  // namespace

bool parallel_section(int m, int k) {
  monoid S = start_semigroup(m, k);
  int all = processors();
  std::printf("parallel: walk m=%d k=%d, %d processors\n", m, k, all);
  uint64_t children = 0;
  double one = seconds_of([&] { children = run_program_walk(S).children; });
  std::printf("one thread: %llu children in %.2f s (%.4g children/s); best of 3 runs each\n",
              (unsigned long long)children, one, children / one);
  std::printf("%8s %12s %14s %10s %12s %8s\n", "threads", "limit", "(N runs, s)", "speed-up",
              "(-j N, s)", "ratio");
  bool ok = true;
  std::vector<int> counts = {2, 4, 8, all};
  for (int n : counts) {
    if (n > all) continue;
    // Alternating the two, so that a change in the machine's speed (other
    // guests, the clock) falls on both alike.
    double together = 1e300, parallel = 1e300;
    uint64_t got = 0;
    for (int round = 0; round < 3; round++) {
      together = std::min(together, seconds_of([&] {
        std::vector<std::thread> runs;
        for (int i = 0; i < n; i++) runs.emplace_back([&] { run_program_walk(S); });
        for (auto &r : runs) r.join();
      }, 1));
      parallel = std::min(parallel, seconds_of([&] { got = walk_on_threads(m, k, n); }, 1));
    }
    double limit = n * one / together, speedup = one / parallel;
    std::printf("%8d %12.2f %14.2f %10.2f %12.2f %8.2f\n", n, limit, together, speedup, parallel,
                speedup / limit);
    if (got != children) {
      std::printf("  -j %d treated %llu children, one thread %llu\n", n, (unsigned long long)got,
                  (unsigned long long)children);
      ok = false;
    }
  }
  return ok;
}
