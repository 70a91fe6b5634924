// Lower bounds on the margin of every descendant of a node, so that the walk
// can leave out subtrees that hold no result line. The margin of a semigroup
// is e * left - min * ceil(conductor / min), its Wilf number less the
// distance rho from the conductor up to the next multiple of min: the
// filter's first test is margin <= 0, and a counterexample has margin < 0.
// docs/subtree-bounds.md proves every step; the names follow it.
#pragma once

#include <cstdint>

#include "monoid.hpp"

// Entries of a record's array that hold true counts: the `built` entries the
// walk wrote, and none from 508 + 2 * min on, where 8-bit counts may wrap.
static inline ind_t exact_entries(ind_t built, ind_t min) {
  ind_t wrap = 508 + 2 * min;
  return built < wrap ? built : wrap;
}

// Errors planted on purpose, so that the tests can show they would catch
// each one. The program uses none.
enum class bound_fault { none, levels, kappa, ceiling };

// Fmin: the least over c' >= C of E * (c' - g) - m * ceil(c' / m), for E >= 1.
// The function rises by E from one integer to the next except after a
// multiple of m, where it falls by m - E; so the least value lies at C or
// at the first integer after the first multiple of m from C on.
template <bound_fault F = bound_fault::none>
static inline int64_t least_margin(int64_t E, int64_t C, int64_t g, int64_t m) {
  int64_t q = (C + m - 1) / m;
  int64_t at_C = E * (C - g) - m * q;
  int64_t after = E * (m * q + 1 - g) - m * (F == bound_fault::ceiling ? q : q + 1);
  return at_C < after ? at_C : after;
}

// What a node's array says about its subtree, below `levels` more genera.
struct subtree_facts {
  static constexpr ind_t most = max_multiplicity + 1;
  // Killable classes: those of the children generators x whose Apery element
  // can move from x to x + k * min with k >= kappa without leaving a
  // minimal generator behind, kappa at most `levels`. cost[j] is the sum of
  // the j smallest kappa, first_gap[j] the j-th smallest x + (kappa - 1) *
  // min + 1 (a conductor that killing j classes forces); index 0 is for none.
  ind_t killable = 0;
  int64_t cost[most + 1], first_gap[most + 1];
  // removable[t - 1]: the t-th integer from the conductor on that is not a
  // sum of two non-zero elements below the conductor, for t up to levels.
  int64_t removable[genus_bound];
};

static inline void insert_sorted(int64_t *a, ind_t n, int64_t v) {
  ind_t i = n;
  for (; i > 0 && a[i - 1] > v; i--) a[i] = a[i - 1];
  a[i] = v;
}

// Gathers the facts from the first `exact` entries of s's array, which must
// be true counts.
template <bound_fault F = bound_fault::none>
static inline void gather_facts(const monoid &s, ind_t levels, ind_t exact, subtree_facts &f) {
  const ind_t m = s.min, c = s.conductor;
  // kappa: the least k >= 1 with decs[x + k * m] >= k + 2; up to there, the
  // k + 1 pairs (j * m, x + (k - j) * m) are all the pairs of x + k * m. An
  // entry not known stops the search: a smaller kappa only weakens the bound.
  int64_t kappas[subtree_facts::most], gaps[subtree_facts::most];
  ind_t n = 0;
  generator_iter<CHILDREN> it(s);
  while (it.move_next()) {
    ind_t x = it.get_gen(), k = 1, y = x + m;
    while (k <= levels && y < exact && s.decs[y] < k + 2) k++, y += m;
    if (F == bound_fault::kappa) k++;
    if (k > levels) continue;  // never killed within the levels left
    insert_sorted(kappas, n, int64_t(k));
    insert_sorted(gaps, n, int64_t(x + (k - 1) * m + 1));
    n++;
  }
  f.killable = n;
  f.cost[0] = 0;
  f.first_gap[0] = 0;
  for (ind_t j = 1; j <= n; j++) {
    f.cost[j] = f.cost[j - 1] + kappas[j - 1];
    f.first_gap[j] = gaps[j - 1];
  }

  // z from c on stays in every descendant when it has a pair of non-zero
  // parts below c. Below 2c its pairs with a part at c or above are (a,
  // z - a) for the elements a up to z - c; so it stays exactly when decs[z]
  // exceeds their number. From 2c on, and beyond the exact entries, every
  // integer counts as removable.
  ind_t t = 0, z = c, elements = 1;  // elements of s up to z - c: 0 so far
  for (; t < levels && z < 2 * c && z < exact; z++) {
    if (z > c) elements += s.decs[z - c] != 0;
    if (s.decs[z] <= elements) f.removable[t++] = int64_t(z);
  }
  for (; t < levels; z++) f.removable[t++] = int64_t(z);
}

// Bound KS, evaluated plainly: the least over the depths t = 1..levels and
// the numbers j of killed classes with cost[j] <= t of
// Fmin(max(3, e - j), max(removable[t - 1] + 1, first_gap[j]), genus + t).
// Every descendant with e >= 3 has at least this margin.
static inline int64_t subtree_margin_bound_plain(const monoid &s, ind_t levels, ind_t exact) {
  subtree_facts f;
  gather_facts(s, levels, exact, f);
  int64_t best = INT64_MAX;
  for (ind_t t = 1; t <= levels; t++)
    for (ind_t j = 0; j <= f.killable && f.cost[j] <= int64_t(t); j++) {
      int64_t E = int64_t(s.e) - int64_t(j) > 3 ? int64_t(s.e) - int64_t(j) : 3;
      int64_t C = f.removable[t - 1] + 1 > f.first_gap[j] ? f.removable[t - 1] + 1 : f.first_gap[j];
      int64_t v = least_margin(E, C, int64_t(s.genus + t), int64_t(s.min));
      if (v < best) best = v;
    }
  return best;
}

// Whether the bound exceeds `threshold`: the same decision as
// subtree_margin_bound_plain(s, levels, exact) > threshold, cheaper.
//
// First bound A, from the counters alone: a descendant with e >= 3 has
// margin (e - 1) * left - genus - rho with e >= max(3, left_primitive),
// left at least s's, genus at most genus + levels and rho below min.
//
// Then KS in O(levels + killable) instead of O(levels * killable): at depth
// t the j with first_gap[j] <= removable + 1 all see the same C, and more
// killed classes only lower E, so the largest such j (within cost) is the
// least; a j with first_gap[j] above it sees C = first_gap[j] at every such
// depth, where the value falls with t, so only its deepest depth counts.
// Both stop at the first value at or below the threshold.
template <bound_fault F = bound_fault::none>
static inline bool subtree_holds_no_line(const monoid &s, ind_t levels, ind_t exact, int64_t threshold) {
  const int64_t m = int64_t(s.min), g = int64_t(s.genus), e = int64_t(s.e);
  const int64_t lp = int64_t(s.left_primitive);
  if ((lp > 3 ? lp - 1 : 2) * int64_t(s.left) - (g + int64_t(levels)) - (m - 1) > threshold) return true;

  if (F == bound_fault::levels) levels--;
  subtree_facts f;
  gather_facts<F>(s, levels, exact, f);
  const int64_t n = int64_t(f.killable);
  // Depth by depth, with the largest j whose cost fits and the largest whose
  // forced conductor does not exceed this depth's.
  int64_t by_cost = 0, by_gap = 0;
  for (int64_t t = 1; t <= int64_t(levels); t++) {
    int64_t C = f.removable[t - 1] + 1;
    while (by_cost < n && f.cost[by_cost + 1] <= t) by_cost++;
    while (by_gap < n && f.first_gap[by_gap + 1] <= C) by_gap++;
    int64_t j = by_cost < by_gap ? by_cost : by_gap;
    int64_t E = e - j > 3 ? e - j : 3;
    if (least_margin<F>(E, C, g + t, m) <= threshold) return false;
  }
  // Each j at the deepest depth whose own conductor is still below first_gap[j].
  int64_t deepest = 0;
  for (int64_t j = 1; j <= n; j++) {
    while (deepest < int64_t(levels) && f.removable[deepest] + 1 < f.first_gap[j]) deepest++;
    if (deepest < f.cost[j]) continue;
    int64_t E = e - j > 3 ? e - j : 3;
    if (least_margin<F>(E, f.first_gap[j], g + deepest, m) <= threshold) return false;
  }
  return true;
}
