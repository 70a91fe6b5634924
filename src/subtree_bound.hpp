// Lower bounds on the score of every descendant of a node, so that the walk
// can leave out subtrees that hold no result line. The margin of a semigroup
// is e * left - min * ceil(conductor / min), its Wilf number less the
// distance rho from the conductor up to the next multiple of min: the
// filter's first test is margin <= 0, and a counterexample has margin < 0.
// A descendant with conductor at most 3 * min passes the filter only as a
// counterexample, so it is judged by its Wilf number instead (the score),
// which rho no longer lowers there. docs/subtree-bounds.md proves every
// step; the names follow it.
#pragma once

#include <cstdint>

#include "monoid.hpp"
#include "score.hpp"

// Entries of a record's array that hold true counts: the `built` entries the
// walk wrote, and none from wrap_from(min) on, where 8-bit counts may wrap.
static inline ind_t exact_entries(ind_t built, ind_t min) {
  ind_t wrap = wrap_from(min);
  return built < wrap ? built : wrap;
}

// Errors planted on purpose, so that the tests can show they would catch
// each one. The program uses none.
enum class bound_fault { none, levels, kappa, ceiling };

// Fmin: the least over c' >= C of E * (c' - g) - m * ceil(c' / m), for E >= 1,
// given q = ceil(C / m). The function rises by E from one integer to the
// next except after a multiple of m, where it falls by m - E; so the least
// value lies at C or just after the first multiple of m from C on, at m * q + 1.
template <bound_fault F = bound_fault::none>
static inline int64_t least_margin_at(int64_t E, int64_t C, int64_t q, int64_t g, int64_t m) {
  int64_t at_C = E * (C - g) - m * q;
  int64_t after = E * (m * q + 1 - g) - m * (F == bound_fault::ceiling ? q : q + 1);
  return at_C < after ? at_C : after;
}

template <bound_fault F = bound_fault::none>
static inline int64_t least_margin(int64_t E, int64_t C, int64_t g, int64_t m) {
  return least_margin_at<F>(E, C, (C + m - 1) / m, g, m);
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
  int64_t cost[most + 2], first_gap[most + 2];  // one more for a sentinel
  // removable[t - 1]: the t-th integer from the conductor on that is not a
  // sum of two non-zero elements below the conductor, for t up to levels.
  int64_t removable[genus_bound];
};

// The killable classes of s, from its first `exact` entries, which must be
// true counts. Generator by generator: the plain twin of gather_killable.
template <bound_fault F = bound_fault::none>
static inline void gather_killable_plain(const monoid &s, ind_t levels, ind_t exact, subtree_facts &f) {
  const ind_t m = s.min;
  // kappa: the least k >= 1 with decs[x + k * m] >= k + 2; up to there, the
  // k + 1 pairs (j * m, x + (k - j) * m) are all the pairs of x + k * m. An
  // entry not known stops the search: a smaller kappa only weakens the bound.
  // The gaps that killing a class with kappa k forces lie in (c + (k - 1) * m,
  // c + k * m]: sorted by kappa, and within one kappa by generator, they are
  // sorted, so one counting sort orders both.
  ind_t gens[subtree_facts::most], kappas[subtree_facts::most];
  ind_t n = 0, most_kappa = 0;
  generator_iter<CHILDREN> it(s);
  while (it.move_next()) {
    ind_t x = it.get_gen(), k = 1, y = x + m;
    while (k <= levels && y < exact && s.decs[y] < k + 2) k++, y += m;
    if (F == bound_fault::kappa) k++;
    if (k > levels) continue;  // never killed within the levels left
    gens[n] = x;
    kappas[n++] = k;
    most_kappa = k > most_kappa ? k : most_kappa;
  }
  uint8_t first[genus_bound + 2];  // by kappa: where its classes go in the order
  for (ind_t k = 0; k <= most_kappa + 1; k++) first[k] = 0;
  for (ind_t i = 0; i < n; i++) first[kappas[i] + 1]++;
  for (ind_t k = 1; k <= most_kappa + 1; k++) first[k] += first[k - 1];
  for (ind_t i = 0; i < n; i++) {
    ind_t j = ++first[kappas[i]];
    f.cost[j] = int64_t(kappas[i]);
    f.first_gap[j] = int64_t(gens[i] + (kappas[i] - 1) * m + 1);
  }
  f.killable = n;
  f.cost[0] = 0;
  f.first_gap[0] = 0;
  for (ind_t j = 1; j <= n; j++) f.cost[j] += f.cost[j - 1];
}

// The same, sixteen generators at a time. For k = 1, 2, ... the classes
// whose kappa is k are the generators still open whose entry k multiples of
// min higher is at least k + 2 (or not known): one unaligned load and compare
// per block of them. Taking k in increasing order, and within each k the
// blocks and their bits from the lowest, lists them sorted by kappa and then
// by generator, which the plain twin orders with a counting sort; that sort's
// counters were a quarter of the bound's time (177 84 6).
template <bound_fault F = bound_fault::none>
static inline void gather_killable(const monoid &s, ind_t levels, ind_t exact, subtree_facts &f) {
  const ind_t m = s.min, first = s.conductor >> 4, last = (s.conductor + m + 15) >> 4;  // as generator_iter
  constexpr ind_t most_blocks = max_multiplicity / 16 + 3;
  unsigned open[most_blocks];
  bool any = false;
  for (ind_t b = first; b <= last; b++) {
    epi8 gens = b == first ? mask16[s.conductor & 15] & s.blocks[b] : s.blocks[b];
    open[b - first] = ones_mask(gens);
    any |= open[b - first] != 0;
  }
  ind_t n = 0;
  f.cost[0] = 0;
  f.first_gap[0] = 0;
  for (ind_t k = 1; k <= levels && any; k++) {
    any = false;
    // With the planted error every kappa is one too large.
    const ind_t kappa = F == bound_fault::kappa ? k + 1 : k;
    const __m128i need = _mm_set1_epi8(char(k + 2));
    for (ind_t b = first; b <= last; b++) {
      unsigned &still = open[b - first];
      if (!still) continue;
      const ind_t at = 16 * b + k * m;  // lane 0's entry
      unsigned dies = still;
      if (at < exact) {
        // Reads at most 15 bytes past the exact entries, inside the record.
        __m128i v = _mm_loadu_si128((const __m128i *)(s.decs + at));
        unsigned enough = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(v, need), v)));
        unsigned unknown = exact - at >= 16 ? 0 : ~((1u << (exact - at)) - 1);
        dies &= enough | unknown;
      }
      still &= ~dies;
      any |= still != 0;
      if (kappa > levels) continue;  // never killed within the levels left
      for (; dies; dies &= dies - 1, n++) {
        f.cost[n + 1] = f.cost[n] + int64_t(kappa);
        f.first_gap[n + 1] = int64_t(16 * b + ind_t(__builtin_ctz(dies)) + (kappa - 1) * m + 1);
      }
    }
  }
  f.killable = n;
}

// z from c on stays in every descendant when it has a pair of non-zero
// parts below c. Below 2c its pairs with a part at c or above are (a, z - a)
// for the elements a up to z - c; so it stays exactly when decs[z] exceeds
// their number. From 2c on, and beyond the exact entries, every integer
// counts as removable. Integer by integer:
static inline void scan_removable_plain(const monoid &s, ind_t levels, ind_t exact, int64_t *removable) {
  const ind_t c = s.conductor;
  ind_t t = 0, z = c, elements = 1;  // elements of s up to z - c: 0 so far
  for (; t < levels && z < 2 * c && z < exact; z++) {
    if (z > c) elements += s.decs[z - c] != 0;
    if (s.decs[z] <= elements) removable[t++] = int64_t(z);
  }
  for (; t < levels; z++) removable[t++] = int64_t(z);
}

// The same sixteen integers at a time: lane y of block i counts the elements
// up to 16 * i + y, saturated at 255 (an exact count is at most 255 anyway),
// and is compared with the entry of c + 16 * i + y. The removable integers
// are kept as one mask per block, as far as the levels-th of them, which
// most evaluations need alone; from `end` on every integer is removable.
struct removable_masks {
  uint16_t gone[block_count];
  ind_t blocks = 0;   // masks kept, for c + 16 * i to c + 16 * i + 15
  ind_t counted = 0;  // removable integers in them
  int64_t deepest;    // the levels-th removable integer
};

static inline void scan_removable(const monoid &s, ind_t levels, ind_t exact, removable_masks &r) {
  const ind_t c = s.conductor, end = 2 * c < exact ? 2 * c : exact;
  const __m128i one = _mm_set1_epi8(1), top = _mm_set1_epi8(15);
  __m128i carry = _mm_setzero_si128();
  ind_t z = c;
  for (; r.counted < levels && z < end; r.blocks++, z += 16) {
    __m128i n = _mm_min_epu8((__m128i)s.blocks[r.blocks], one);
    n = _mm_add_epi8(n, _mm_slli_si128(n, 1));
    n = _mm_add_epi8(n, _mm_slli_si128(n, 2));
    n = _mm_add_epi8(n, _mm_slli_si128(n, 4));
    n = _mm_add_epi8(n, _mm_slli_si128(n, 8));
    __m128i count = _mm_adds_epu8(n, carry);
    carry = _mm_shuffle_epi8(count, top);
    // Reads at most 15 bytes past the array, into the record's counters.
    __m128i entries = _mm_loadu_si128((const __m128i *)(s.decs + z));
    unsigned below = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_subs_epu8(entries, count), _mm_setzero_si128()));
    unsigned valid = end - z >= 16 ? 0xffffu : (1u << (end - z)) - 1;
    unsigned gone = (below | ~valid) & 0xffffu;
    r.gone[r.blocks] = uint16_t(gone);
    r.counted += ind_t(__builtin_popcount(gone));
  }
  if (r.counted < levels) {
    r.deepest = int64_t(z + (levels - r.counted) - 1);
    return;
  }
  unsigned gone = r.gone[r.blocks - 1];
  for (ind_t extra = r.counted - levels; extra > 0; extra--) gone &= ~(1u << (31 - __builtin_clz(gone)));
  r.deepest = int64_t(c + 16 * (r.blocks - 1) + ind_t(31 - __builtin_clz(gone)));
}

// The first `levels` removable integers, in increasing order.
static inline void removable_positions(const monoid &s, const removable_masks &r, ind_t levels,
                                       int64_t *removable) {
  ind_t t = 0, z = s.conductor;
  for (ind_t i = 0; i < r.blocks; i++, z += 16)
    for (unsigned gone = r.gone[i]; gone && t < levels; gone &= gone - 1)
      removable[t++] = int64_t(z + __builtin_ctz(gone));
  for (; t < levels; z++) removable[t++] = int64_t(z);
}

// Gathers the facts from the first `exact` entries of s's array, which must
// be true counts.
static inline void gather_facts(const monoid &s, ind_t levels, ind_t exact, subtree_facts &f) {
  gather_killable_plain(s, levels, exact, f);
  scan_removable_plain(s, levels, exact, f.removable);
}

// The depths whose t-th removable integer lies below rule.top: there a
// descendant's conductor may be at most top. Deeper, it is above top.
static inline ind_t depths_below_top(const int64_t *removable, ind_t levels, const score_rule &rule) {
  ind_t t = 0;
  while (t < levels && removable[t] < rule.top) t++;
  return t;
}

// Bound KS with the score, evaluated plainly. Descendants with conductor
// above top (margins): over the depths t from t0 = max(t_low, 1) on and the
// numbers j of killed classes with cost[j] <= t,
// Fmin(max(3, e - j), max(removable'[t - 1] + 1, first_gap[j]), genus + t),
// with removable' the removable integers but at depth t_low, raised to
// top - 1 (every shallower depth is bound by that one). Those with conductor
// at most top (Wilf numbers): over t up to t_low and j as above with
// C = max(removable[t - 1] + 1, first_gap[j]) <= top,
// (E - 1) * C - E * (genus + t) + offset. Every descendant with e >= 3 has at
// least this score.
template <bound_fault F = bound_fault::none>
static inline int64_t subtree_score_bound_plain(const monoid &s, ind_t levels, ind_t exact, const score_rule &rule) {
  subtree_facts f;
  gather_facts(s, levels, exact, f);
  const int64_t g = int64_t(s.genus), m = int64_t(s.min);
  const ind_t t_low = depths_below_top(f.removable, levels, rule), t0 = t_low > 0 ? t_low : 1;
  auto E_of = [&](ind_t j) { return int64_t(s.e) - int64_t(j) > 3 ? int64_t(s.e) - int64_t(j) : 3; };
  int64_t best = INT64_MAX;
  for (ind_t t = t0; t <= levels; t++) {
    const int64_t r = t == t_low ? rule.top - 1 : f.removable[t - 1];
    for (ind_t j = 0; j <= f.killable && f.cost[j] <= int64_t(t); j++) {
      int64_t C = r + 1 > f.first_gap[j] ? r + 1 : f.first_gap[j];
      int64_t v = least_margin<F>(E_of(j), C, g + int64_t(t), m);
      if (v < best) best = v;
    }
  }
  for (ind_t t = 1; t <= t_low; t++)
    for (ind_t j = 0; j <= f.killable && f.cost[j] <= int64_t(t); j++) {
      int64_t C = f.removable[t - 1] + 1 > f.first_gap[j] ? f.removable[t - 1] + 1 : f.first_gap[j];
      if (C > rule.top) continue;
      int64_t v = (E_of(j) - 1) * C - E_of(j) * (g + int64_t(t)) + rule.offset;
      if (v < best) best = v;
    }
  return best;
}

// Whether the bound exceeds the threshold: the same decision as
// subtree_score_bound_plain(s, levels, exact, rule) > rule.threshold, cheaper.
//
// First bound A, from the counters alone: a descendant with e >= 3 has
// margin (e - 1) * left - genus - rho with e >= max(3, left_primitive),
// left at least s's (and at least top - genus where its conductor is
// above top), genus at most genus + levels and rho below min; where its
// conductor is at most top, Wilf number (e - 1) * left - genus, and
// e * left - conductor >= e * left - top.
//
// Then KS in O(levels + killable) instead of O(levels * killable): at depth
// t the j with first_gap[j] <= removable + 1 all see the same C, and more
// killed classes only lower E, so the largest such j (within cost) is the
// least; a j with first_gap[j] above it sees C = first_gap[j] at every such
// depth, where the value falls with t, so only its deepest depth counts.
// Both hold for the margins above top and for the Wilf numbers below it.
//
// The margins run over segments of depths with the same j and the same
// q = ceil(C / m). Within one, Fmin's value at C, E * (C - genus - t) - m * q,
// does not fall as t grows (C grows by at least 1 per depth, also at the
// raised depth t_low), and its value after the multiple,
// E * (m * q + 1 - genus - t) - m * (q + 1), falls: the least are at the
// segment's first and last depth. The deepest depth, where most nodes that
// are expanded show a value at or below the threshold, is tried first; every
// part stops at the first such value.
static inline bool bound_a_holds(const monoid &s, ind_t levels, const score_rule &rule) {
  const int64_t lp = int64_t(s.left_primitive), E = lp > 3 ? lp : 3, L = int64_t(s.left);
  const int64_t G = int64_t(s.genus + levels), m = int64_t(s.min);
  // Above top, left is at least top - G (no more, to stay at most KS, whose
  // shallow depths count conductors from top on).
  const int64_t L_high = L > rule.top - G ? L : rule.top - G;
  if ((E - 1) * L_high - G - (m - 1) <= rule.threshold) return false;
  // Every descendant's conductor is above the node's.
  if (int64_t(s.conductor) >= rule.top) return true;
  const int64_t by_genus = (E - 1) * L - G, by_top = E * L - rule.top;
  return (by_genus > by_top ? by_genus : by_top) + rule.offset > rule.threshold;
}

template <bound_fault F = bound_fault::none>
static inline bool subtree_holds_no_line(const monoid &s, ind_t levels, ind_t exact, const score_rule &rule) {
  const int64_t m = int64_t(s.min), g = int64_t(s.genus), e = int64_t(s.e), threshold = rule.threshold;
  if (bound_a_holds(s, levels, rule)) return true;

  if (F == bound_fault::levels && --levels == 0) return true;
  // No class killed (j = 0) is always possible: a value at or below the
  // threshold there, at the deepest depth, settles it before any kappa.
  removable_masks masks;
  scan_removable(s, levels, exact, masks);
  const int64_t deepest_r = masks.deepest > rule.top - 1 ? masks.deepest : rule.top - 1;
  if (least_margin<F>(e, deepest_r + 1, g + int64_t(levels), m) <= threshold) return false;
  subtree_facts f;
  gather_killable<F>(s, levels, exact, f);
  const int64_t n = int64_t(f.killable), depth = int64_t(levels);
  f.cost[n + 1] = INT64_MAX;
  f.first_gap[n + 1] = INT64_MAX;
  auto E_for = [&](int64_t by_cost, int64_t by_gap) {
    int64_t j = by_cost < by_gap ? by_cost : by_gap;
    return e - j > 3 ? e - j : 3;
  };
  {
    int64_t C = deepest_r + 1, by_cost = n, by_gap = n;
    while (f.cost[by_cost] > depth) by_cost--;
    while (f.first_gap[by_gap] > C) by_gap--;
    if (least_margin<F>(E_for(by_cost, by_gap), C, g + depth, m) <= threshold) return false;
  }
  removable_positions(s, masks, levels, f.removable);
  const int64_t t_low = int64_t(depths_below_top(f.removable, levels, rule)), t0 = t_low > 0 ? t_low : 1;
  const int64_t kept = f.removable[t0 - 1];
  if (t_low > 0) f.removable[t0 - 1] = rule.top - 1;
  int64_t C = f.removable[t0 - 1] + 1, q = (C + m - 1) / m, by_cost = 0, by_gap = 0;
  while (f.cost[by_cost + 1] <= t0) by_cost++;
  while (f.first_gap[by_gap + 1] <= C) by_gap++;
  int64_t E = E_for(by_cost, by_gap);
  if (E * (C - g - t0) - m * q <= threshold) return false;
  for (int64_t t = t0 + 1; t <= depth; t++) {
    C = f.removable[t - 1] + 1;
    if (C <= q * m && f.cost[by_cost + 1] > t && f.first_gap[by_gap + 1] > C) continue;
    // Depth t - 1 ends a segment, t starts one.
    if (E * (m * q + 1 - g - (t - 1)) - m * (F == bound_fault::ceiling ? q : q + 1) <= threshold) return false;
    while (q * m < C) q++;
    while (f.cost[by_cost + 1] <= t) by_cost++;
    while (f.first_gap[by_gap + 1] <= C) by_gap++;
    E = E_for(by_cost, by_gap);
    if (E * (C - g - t) - m * q <= threshold) return false;
  }
  if (E * (m * q + 1 - g - depth) - m * (F == bound_fault::ceiling ? q : q + 1) <= threshold) return false;

  // Each j at the deepest depth whose own conductor is still below first_gap[j].
  int64_t deepest = t0 - 1;
  for (int64_t j = 1; j <= n; j++) {
    while (deepest < depth && f.removable[deepest] + 1 < f.first_gap[j]) deepest++;
    if (deepest < t0 || deepest < f.cost[j]) continue;
    int64_t E = e - j > 3 ? e - j : 3;
    if (least_margin<F>(E, f.first_gap[j], g + deepest, m) <= threshold) return false;
  }
  if (t_low == 0) return true;
  f.removable[t0 - 1] = kept;

  // The Wilf numbers of the descendants with conductor at most top, the same
  // two ways without the ceiling: E * (C - genus - t) - C + offset rises
  // with E (C - genus - t is at least left).
  by_cost = 0, by_gap = 0;
  for (int64_t t = 1; t <= t_low; t++) {
    C = f.removable[t - 1] + 1;
    while (f.cost[by_cost + 1] <= t) by_cost++;
    while (f.first_gap[by_gap + 1] <= C) by_gap++;
    E = E_for(by_cost, by_gap);
    if ((E - 1) * C - E * (g + t) + rule.offset <= threshold) return false;
  }
  deepest = 0;
  for (int64_t j = 1; j <= n && f.first_gap[j] <= rule.top; j++) {
    while (deepest < t_low && f.removable[deepest] + 1 < f.first_gap[j]) deepest++;
    if (deepest < f.cost[j]) continue;
    E = e - j > 3 ? e - j : 3;
    if ((E - 1) * f.first_gap[j] - E * (g + deepest) + rule.offset <= threshold) return false;
  }
  return true;
}
