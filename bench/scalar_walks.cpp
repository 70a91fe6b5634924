// The scalar twins' walks. This file is built without vectorisation, so that
// the byte loops stay byte loops.
#include "bench_walks.hpp"
#include "count_walk.hpp"
#include "monoid_scalar.hpp"
#include "straight_walk.hpp"

namespace {
struct scalar_kernel {
  using iter = scalar::generator_iter;
  static void remove(monoid &d, const monoid &s, ind_t g, ind_t p) { scalar::remove_generator(d, s, g, p); }
};
}  // namespace

walk_count run_scalar_walk(const monoid &start) {
  walk_count count;
  straight_walk_children<genus_bound, scalar_kernel>(start, [&](child_view &c) {
    count.children++;
    count.lines += selected_as_specified(c.counters());
  });
  return count;
}

walk_count count_semigroups_scalar(ind_t max_genus) {
  return count_from_roots(max_genus, [&](const monoid &root, walk_count &count) {
    count_below_straight<scalar_kernel>(root, max_genus, count);
  });
}
