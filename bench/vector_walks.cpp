/*
 * Runs the walks that use the vector kernels and returns their counts to the benchmark. The
 * program's walk reports to a sink, the straightforward one to a lambda, and both only add up
 * children and lines.
 */
#include "bench_walks.hpp"
#include "count_walk.hpp"
#include "straight_walk.hpp"
#include "walk.hpp"

namespace {

// As the program's own sink, counting instead of writing.
struct counting_sink {
  static constexpr bool sees_every_child = false;
  walk_count &count;
  void operator()(child_view &c) {
    count.children++;
    if (selected(c.counters())) {
      c.record();
      count.lines++;
    }
  }
  // These n children never reach operator(), so they are added here to keep the total equal to the
  // straightforward walk's.
  void skipped(ind_t, ind_t n) { count.children += n; }
};

// The counting walk's depth is a compile-time bound, as the program's is.
constexpr ind_t count_genus = 34;

}  // namespace

walk_count run_program_walk(const monoid &start) {
  walk_count count;
  walk_children(start, counting_sink{count});
  return count;
}

walk_count run_straight_walk(const monoid &start) {
  walk_count count;
  straight_walk_children(start, [&](child_view &c) {
    count.children++;
    count.lines += selected_as_specified(c.counters());
  });
  return count;
}

walk_count count_semigroups(ind_t max_genus) {
  // count_below takes its depth as a template argument, so another genus gets an empty count, with
  // no by_genus entries.
  if (max_genus != count_genus) return {};
  return count_from_roots(max_genus, [&](const monoid &root, walk_count &count) {
    count_below<count_genus>(root, read_extent<count_genus>(root.min), count);
  });
}

walk_count count_semigroups_straight(ind_t max_genus) {
  return count_from_roots(max_genus, [&](const monoid &root, walk_count &count) {
    count_below_straight<vector_kernel>(root, max_genus, count);
  });
}
