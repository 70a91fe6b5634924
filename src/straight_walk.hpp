// The walk in its straightforward form: every child copied and updated in
// full, whether or not it will be expanded. The reference that the faster
// walk is held against, and the benchmark's baseline.
#pragma once

#include "filter.hpp"
#include "monoid.hpp"
#include "walk.hpp"

struct vector_kernel {
  using iter = generator_iter<CHILDREN>;
  static void remove(monoid &d, const monoid &s, ind_t g, ind_t p) { remove_generator(d, s, g, p); }
};

template <ind_t bound = genus_bound, class Kernel = vector_kernel, class Sink>
void straight_walk_children(monoid m, Sink &&sink) {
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
    typename Kernel::iter it(*current);
    ind_t pos = 0;
    if (current->genus < bound - 1) {
      while (it.move_next()) {
        *stack_pointer = *(stack_pointer + 1);
        Kernel::remove(**stack_pointer, *current, it.get_gen(), pos);
        child_view view(**stack_pointer, *current, it.get_gen(), pos, true);
        sink(view);
        pos++;
        stack_pointer++;
      }
      *stack_pointer = current;
    } else {
      while (it.move_next()) {
        Kernel::remove(temp, *current, it.get_gen(), pos);
        child_view view(temp, *current, it.get_gen(), pos, true);
        sink(view);
        pos++;
      }
    }
  }
}
