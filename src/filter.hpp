// Candidate filter and pruning rule: what the walk writes and where it stops.
#pragma once

#include "monoid.hpp"

// A node whose descendants all have 3 * left_primitive >= min is not expanded.
static inline bool cut(const monoid &m) { return 3 * m.left_primitive >= m.min; }

// The positions, from 0, of a node's children that the pruning rule lets
// through when they are popped: a child's left_primitive is its parent's
// plus its position. For a node that is not cut.
static inline ind_t open_positions(const monoid &m) { return (m.min - 3 * m.left_primitive + 2) / 3; }

// The wilf counter is e * left - conductor modulo 2^64; a true value below
// zero shows as a set top bit, since conductor is far below 2^63.
static inline bool is_counterexample(const monoid &m) { return int64_t(m.wilf) < 0; }

static inline bool passes_filter(const monoid &m) {
  ceiling_quotient cq = ceiling_of(m);
  return m.wilf <= ind_t(cq.rho) && m.e >= 3 && m.left_primitive >= 2 && cq.q >= 4;
}

// Whether the record gets a result line, tested in the order written above.
static inline bool selected_as_specified(const monoid &m) {
  return passes_filter(m) || is_counterexample(m);
}

// The same decision, most records settled by one comparison: rho is below
// min, so a non-negative Wilf number of min or more never passes.
static inline bool selected(const monoid &m) {
  if (m.wilf >= m.min && !is_counterexample(m)) return false;
  return is_counterexample(m) || passes_filter(m);
}
