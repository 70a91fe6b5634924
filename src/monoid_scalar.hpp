// Plain byte-loop twins of the vector kernels: the reference the tests hold
// the kernels against, and the baseline of the benchmark.
#pragma once

#include "monoid.hpp"

namespace scalar {

static inline void remove_generator(monoid &__restrict__ dst, const monoid &__restrict__ src,
                                    ind_t gen, ind_t pos) {
  child_counters(dst, src, gen, pos);
  for (ind_t x = 0; x < gen; x++) dst.decs[x] = src.decs[x];
  for (ind_t x = gen; x < dec_size; x++) {
    bool member = x - gen >= src.conductor || src.decs[x - gen] != 0;
    dst.decs[x] = src.decs[x] - member;
  }
}

// The generators from the conductor on, integer by integer.
class generator_iter {
 public:
  explicit generator_iter(const monoid &mon)
      : m(mon), gen(mon.conductor - 1), end(mon.conductor + mon.min) {}

  bool move_next() {
    while (++gen < end)
      if (m.decs[gen] == 1) return true;
    return false;
  }

  ind_t get_gen() const { return gen; }

 private:
  const monoid &m;
  ind_t gen, end;
};

static inline void init_full_N(monoid &m) {
  for (ind_t i = 0; i < dec_size; i++) m.decs[i] = uint8_t(1 + i / 2);
  m.genus = 0;
  m.conductor = m.min = m.left = m.e = 1;
  m.left_primitive = m.wilf = 0;
}

}  // namespace scalar
