// Counting walk: every numerical semigroup up to a genus, from the roots O_m
// (a semigroup of multiplicity m descends from O_m by removing generators
// from the conductor on, the multiplicity excepted), without pruning.
#pragma once

#include "bench_walks.hpp"
#include "walk.hpp"

// Builds every child in full with Kernel and counts it.
template <class Kernel>
void count_below_straight(const monoid &s, ind_t max_genus, walk_count &count) {
  count.by_genus[s.genus]++;
  if (s.genus == max_genus) return;
  typename Kernel::iter it(s);
  ind_t pos = 0;
  monoid child;
  while (it.move_next()) {
    if (it.get_gen() == s.min) continue;
    Kernel::remove(child, s, it.get_gen(), pos++);
    count_below_straight<Kernel>(child, max_genus, count);
  }
}

// Children at the last genus are counted from the generator masks; the
// others get only the blocks their subtrees read.
template <ind_t bound>
void count_below(const monoid &s, const read_extent<bound> &extent, walk_count &count) {
  count.by_genus[s.genus]++;
  if (s.genus == bound) return;
  generator_iter<CHILDREN> it(s);
  if (s.genus == bound - 1) {
    count.by_genus[bound] += generators_left(it) - (s.conductor == s.min);
    return;
  }
  ind_t pos = 0;
  monoid child;
  while (it.move_next()) {
    if (it.get_gen() == s.min) continue;
    build_child(child, s, it.get_gen(), pos++, extent.blocks(it.get_gen() + 1, s.genus + 1));
    count_below<bound>(child, extent, count);
  }
}

template <class Count>
walk_count count_from_roots(ind_t max_genus, Count count_root) {
  walk_count count;
  count.by_genus.assign(max_genus + 1, 0);
  monoid root;
  for (int m = 1; ind_t(m) <= max_genus + 1; m++) {
    init_ordinary(root, m);
    count_root(root, count);
  }
  for (uint64_t n : count.by_genus) count.children += n;
  return count;
}
