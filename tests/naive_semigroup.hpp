// A plain model of a numerical semigroup for the tests: the set of its gaps,
// every invariant computed from its definition. No decomposition numbers.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

struct naive_semigroup {
  std::vector<bool> gap;  // gap[x] for x below the conductor

  static naive_semigroup ordinary(int m) {
    naive_semigroup s;
    s.gap.assign(m, true);
    s.gap[0] = false;
    return s;
  }

  bool contains(int64_t x) const { return x >= int64_t(gap.size()) || !gap[x]; }
  int64_t conductor() const { return gap.empty() ? 1 : int64_t(gap.size()); }
  int64_t genus() const {
    int64_t g = 0;
    for (bool b : gap) g += b;
    return g;
  }
  int64_t multiplicity() const {
    int64_t x = 1;
    while (!contains(x)) x++;
    return x;
  }
  int64_t left() const { return conductor() - genus(); }

  // Non-zero elements that are no sum of two non-zero elements; all lie below
  // conductor + multiplicity.
  std::vector<int64_t> generators() const {
    std::vector<int64_t> g;
    int64_t end = conductor() + multiplicity();
    for (int64_t x = 1; x < end; x++) {
      if (!contains(x)) continue;
      bool sum = false;
      for (int64_t a = 1; a <= x / 2 && !sum; a++) sum = contains(a) && contains(x - a);
      if (!sum) g.push_back(x);
    }
    return g;
  }

  naive_semigroup without(int64_t g) const {  // g a generator at or above the conductor
    naive_semigroup s = *this;
    s.gap.resize(g + 1, false);
    s.gap[g] = true;
    return s;
  }
};

// What the tests compare for one semigroup.
struct invariants {
  int64_t genus, conductor, min, e, left, left_primitive, wilf;
  std::vector<int64_t> generators;
  bool operator==(const invariants &o) const {
    return genus == o.genus && conductor == o.conductor && min == o.min && e == o.e &&
           left == o.left && left_primitive == o.left_primitive && wilf == o.wilf &&
           generators == o.generators;
  }
};

inline invariants invariants_of(const naive_semigroup &s) {
  invariants v;
  v.genus = s.genus();
  v.conductor = s.conductor();
  v.min = s.multiplicity();
  v.generators = s.generators();
  v.e = int64_t(v.generators.size());
  v.left = s.left();
  v.left_primitive = 0;
  for (int64_t g : v.generators) v.left_primitive += g < v.conductor;
  v.wilf = v.e * v.left - v.conductor;
  return v;
}

inline std::vector<naive_semigroup> naive_children(const naive_semigroup &s) {
  std::vector<naive_semigroup> c;
  int64_t cond = s.conductor();
  for (int64_t g : s.generators())
    if (g >= cond && g != s.multiplicity()) c.push_back(s.without(g));
  return c;
}

// The walk as a recursion: a popped node that is not cut has all its children
// treated in increasing order, then expanded from the last to the first,
// unless it lies at the last level.
inline void naive_walk(const naive_semigroup &s, int64_t bound,
                       const std::function<void(const naive_semigroup &)> &treat) {
  invariants v = invariants_of(s);
  if (3 * v.left_primitive >= v.min) return;
  std::vector<naive_semigroup> children = naive_children(s);
  for (const naive_semigroup &c : children) treat(c);
  if (v.genus >= bound - 1) return;
  for (auto c = children.rbegin(); c != children.rend(); ++c) naive_walk(*c, bound, treat);
}
