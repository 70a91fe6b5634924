// Bounded depth-first walk over the descendants of a start semigroup.
#pragma once

#include "filter.hpp"
#include "monoid.hpp"

// Visits every descendant of m whose parent is expanded, down to genus
// `bound`, and hands each to treat right after building it. Nodes are
// pushed as pointers into preallocated records; no record is ever copied.
template <ind_t bound = genus_bound, class Treat>
void walk_children(monoid m, Treat &&treat) {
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
    if (cut(*current)) continue;
    generator_iter<CHILDREN> it(*current);
    ind_t pos = 0;
    if (current->genus < bound - 1) {
      while (it.move_next()) {
        // The free buffer above takes this slot; the popped node's buffer is
        // held by current alone until the expansion ends.
        *stack_pointer = *(stack_pointer + 1);
        remove_generator(**stack_pointer, *current, it.get_gen(), pos++);
        treat(static_cast<const monoid &>(**stack_pointer));
        stack_pointer++;
      }
      *stack_pointer = current;
    } else {
      while (it.move_next()) {
        remove_generator(temp, *current, it.get_gen(), pos++);
        treat(static_cast<const monoid &>(temp));
      }
    }
  }
}
