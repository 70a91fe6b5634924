// Benchmark, in the manner of a chess engine's bench: fixed workloads, each
// timed with the program's walk, the straightforward form of the walk and the
// scalar twins of the kernels, side by side in one run.
//
//   bench_<bound> [--quick | --parallel | --skipping [--quick] [--no-ks] [--no-margins] [--profile] [m k]...]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench_walks.hpp"
#include "parallel_bench.hpp"
#include "skipping_bench.hpp"
#include "semigroup_counts.hpp"

namespace {

// Times three variants of the same work, the program's walk, its straightforward form and the
// scalar twins, and checks that they agree. The first argument picks the mode: --skipping and
// --parallel hand over to their own sections, and otherwise main runs the walks from a list of (m,
// k) starts and then counts semigroups by genus. Each run passes through timed, which pairs its
// counts with its seconds, and row, which prints them and adds them to a variant's totals. A
// disagreement clears one shared flag that decides the exit status, but the remaining rows are
// still printed.
struct start { int m, k; };

// Whole walks of about 1 to 10 s each in the straightforward form.
#if GENUS_BOUND == 80
const std::vector<start> walks = {{16, 1}, {24, 2}, {29, 3}};
#elif GENUS_BOUND == 100
const std::vector<start> walks = {{16, 1}, {22, 2}, {26, 3}};
#else
const std::vector<start> walks = {{14, 1}, {22, 2}, {26, 3}};
#endif
const std::vector<start> quick_walks = {{12, 1}, {16, 3}};

// At least 10 s on one thread.
#if GENUS_BOUND == 80
constexpr start parallel_walk = {29, 2};
#elif GENUS_BOUND == 100
constexpr start parallel_walk = {32, 3};
#else
constexpr start parallel_walk = {16, 1};
#endif

constexpr ind_t count_genus = 34, quick_count_genus = 24;
// The check at the end of main reads the table at every genus from 0 to count_genus inclusive, so
// it needs at least count_genus + 1 entries.
static_assert(sizeof semigroup_counts / sizeof semigroup_counts[0] > count_genus, "the counts reach the genus counted");

struct timing { walk_count count; double seconds; };

// The std::function call happens once per run, not once per child, so its cost does not show in
// ns/child.
timing timed(const std::function<walk_count()> &f) {
  auto t0 = std::chrono::steady_clock::now();
  walk_count c = f();
  return {c, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count()};
}

struct totals { uint64_t children = 0; double seconds = 0; };

void row(const char *workload, const char *variant, const timing &t, totals &sum) {
  // For example, 2000000 children in 0.5 s print as 4e+06 children/s and 250.00 ns/child.
  std::printf("%-18s %-9s %14llu %9.3f %12.4g %9.2f %6llu\n", workload, variant,
              (unsigned long long)t.count.children, t.seconds, t.count.children / t.seconds,
              t.seconds * 1e9 / t.count.children, (unsigned long long)t.count.lines);
  // Children and seconds are summed apart, so the rate over all walks is weighted by time: 10
  // children in 1 s and 10 in 4 s give 20 / 5 = 4 per second, not the mean of 10 and 2.5.
  sum.children += t.count.children;
  sum.seconds += t.seconds;
}

}  // namespace

int main(int argc, char **argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // rows as they come, also into a file
  bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  if (argc > 1 && std::strcmp(argv[1], "--skipping") == 0) {
    bool quick_skip = false, with_ks = true, with_margin = true, profiles = false;
    std::vector<std::pair<int, int>> chosen;
    // Whatever is not an option is taken as m together with the argument after it as k, so "24 1
    // --quick" gives the pair (24, 1) and then the option. A last argument left without a partner
    // is ignored.
    for (int i = 2; i < argc; i++) {
      if (std::strcmp(argv[i], "--quick") == 0) quick_skip = true;
      else if (std::strcmp(argv[i], "--no-ks") == 0) with_ks = false;
      else if (std::strcmp(argv[i], "--no-margins") == 0) with_margin = false;
      else if (std::strcmp(argv[i], "--profile") == 0) profiles = true;
      else if (i + 1 < argc) {
        chosen.push_back({std::atoi(argv[i]), std::atoi(argv[i + 1])});
        i++;
      }
    }
    return skipping_section(quick_skip, chosen, with_ks, with_margin, profiles) ? 0 : 1;
  }
  if (argc > 1 && std::strcmp(argv[1], "--parallel") == 0)
    return parallel_section(parallel_walk.m, parallel_walk.k) ? 0 : 1;
  const std::vector<start> &list = quick ? quick_walks : walks;
  ind_t genus = quick ? quick_count_genus : count_genus;
  bool ok = true;

  std::printf("bench: genus bound %d, %zu blocks per record\n", GENUS_BOUND, size_t(block_count));
  std::printf("%-18s %-9s %14s %9s %12s %9s %6s\n", "workload", "variant", "children", "seconds",
              "children/s", "ns/child", "lines");
  totals fast, straight, scalar;
  for (start s : list) {
    // The start is built before any clock runs, and all three variants walk from the same one.
    monoid S = start_semigroup(s.m, s.k);
    std::string name = "walk m=" + std::to_string(s.m) + " k=" + std::to_string(s.k);
    timing a = timed([&] { return run_program_walk(S); });
    timing b = timed([&] { return run_straight_walk(S); });
    timing c = timed([&] { return run_scalar_walk(S); });
    row(name.c_str(), "new", a, fast);
    row("", "straight", b, straight);
    row("", "scalar", c, scalar);
    // Comparing new with straight and straight with scalar is enough, since equality of new and
    // scalar follows.
    if (a.count.children != b.count.children || a.count.lines != b.count.lines ||
        b.count.children != c.count.children || b.count.lines != c.count.lines) {
      std::printf("  the variants disagree\n");
      ok = false;
    }
  }
  std::printf("%-18s %-9s %14llu %9.3f %12.4g %9.2f\n", "all walks", "new",
              (unsigned long long)fast.children, fast.seconds, fast.children / fast.seconds,
              fast.seconds * 1e9 / fast.children);
  std::printf("%-18s %-9s %14llu %9.3f %12.4g %9.2f\n", "", "straight",
              (unsigned long long)straight.children, straight.seconds,
              straight.children / straight.seconds, straight.seconds * 1e9 / straight.children);
  std::printf("%-18s %-9s %14llu %9.3f %12.4g %9.2f\n", "", "scalar",
              (unsigned long long)scalar.children, scalar.seconds, scalar.children / scalar.seconds,
              scalar.seconds * 1e9 / scalar.children);
  // These are ratios of children per second, so above 1 means the first named is faster.
  std::printf("new / straight %.2fx, straight / scalar %.2fx\n",
              (fast.children / fast.seconds) / (straight.children / straight.seconds),
              (straight.children / straight.seconds) / (scalar.children / scalar.seconds));

  std::string name = "count genus<=" + std::to_string(genus);
  // row needs a sum to add to; the walks' totals are already printed, and the counting runs stay
  // out of them.
  totals ignored;
  // A quick run calls the straightforward count here too, which the label "(new)" in parentheses
  // marks.
  timing a = timed([&] { return quick ? count_semigroups_straight(genus) : count_semigroups(genus); });
  timing b = timed([&] { return count_semigroups_straight(genus); });
  timing c = timed([&] { return count_semigroups_scalar(genus); });
  row(name.c_str(), quick ? "(new)" : "new", a, ignored);
  row("", "straight", b, ignored);
  row("", "scalar", c, ignored);
  // Every variant is held against the table at each genus, so an error that all three share is
  // caught as well.
  for (const timing *t : {&a, &b, &c})
    for (ind_t g = 0; g <= genus; g++)
      if (t->count.by_genus[g] != semigroup_counts[g]) {
        std::printf("  genus %zu: %llu semigroups, published %llu\n", size_t(g),
                    (unsigned long long)t->count.by_genus[g], (unsigned long long)semigroup_counts[g]);
        ok = false;
      }
  // The flag also covers the walks above, so MISMATCH can come from either check.
  std::printf("%s\n", ok ? "counts by genus match the published numbers; the variants agree"
                         : "MISMATCH");
  return ok ? 0 : 1;
}
