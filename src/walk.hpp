// Bounded depth-first walk over the descendants of a start semigroup.
#pragma once

#include "filter.hpp"
#include "monoid.hpp"

// A child as the walk hands it to its sink: the counters always, the
// decomposition numbers only when asked for, since most children are never
// expanded and their arrays never read.
class child_view {
 public:
  child_view(monoid &rec, const monoid &parent, ind_t gen, ind_t pos, bool built)
      : rec_(rec), parent_(parent), gen_(gen), pos_(pos), built_(built) {}

  const monoid &counters() const { return rec_; }

  // The record with every entry below conductor + min, which holds all its
  // minimal generators: what its result line shows.
  const monoid &record() {
    if (!built_) build_child(rec_, parent_, gen_, pos_, (rec_.conductor + rec_.min + 15) >> 4);
    built_ = true;
    return rec_;
  }

 private:
  monoid &rec_;
  const monoid &parent_;
  ind_t gen_, pos_;
  bool built_;
};

// Visits every descendant of m whose parent is expanded, down to genus
// `bound`, and hands each to sink right after it is known, children of a node
// in increasing generator order and expanded from the last to the first.
// Nodes wait as pointers into preallocated records; no record is copied.
//
// A child's left_primitive is its parent's plus its position, so the children
// of a node from position (min - 3 * left_primitive + 2) / 3 on all meet the
// pruning rule when popped; those, and every child at the last level, are
// never expanded and get their counters only.
template <ind_t bound = genus_bound, class Sink>
void walk_children(monoid m, Sink &&sink) {
  static_assert(bound >= 2 && bound <= genus_bound, "records are sized for genus_bound");
  monoid data[bound - 1];
  monoid *stack[bound];
  monoid temp;

  stack[0] = &m;
  for (ind_t i = 1; i < bound; i++) stack[i] = &data[i - 1];
  monoid **stack_pointer = stack + 1;

  while (stack_pointer != stack) {
    --stack_pointer;
    monoid *current = *stack_pointer;
    if (cut(*current)) continue;  // only the start node can be cut here
    generator_iter<CHILDREN> it(*current);
    ind_t pos = 0;
    ind_t expanded =
        current->genus < bound - 1 ? (current->min - 3 * current->left_primitive + 2) / 3 : 0;
    for (; pos < expanded && it.move_next(); pos++) {
      // The free buffer above takes this slot; the popped node's buffer is
      // held by current alone until its children are built.
      *stack_pointer = *(stack_pointer + 1);
      monoid &child = **stack_pointer;
      ind_t gen = it.get_gen();
      build_child(child, *current, gen, pos,
                  blocks_read_below<bound>(gen + 1, current->genus + 1, current->min));
      child_view view(child, *current, gen, pos, true);
      sink(view);
      stack_pointer++;
    }
    *stack_pointer = current;
    for (; it.move_next(); pos++) {
      child_counters(temp, *current, it.get_gen(), pos);
      child_view view(temp, *current, it.get_gen(), pos, false);
      sink(view);
    }
  }
}
