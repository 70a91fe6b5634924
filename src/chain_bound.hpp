// The chain bound: a lower bound on the score of every child that the walk
// can treat below a node, from the semigroup T that the node's elements
// below its conductor generate. docs/chain-bound.md proves every step: each
// is tagged here with its claim (C1-C9) or step of the bound (B1-B6), and
// the doc's last table gives the code's name for each of its symbols
// (in ASCII here: & for the intersection, N_0 for N of the empty set).
//
// Below the pruning limit the walk expands only descendants whose minimal
// generators below the conductor are the node's own plus at most `slack`
// more, so every expanded descendant is T, with at most `slack` generators
// added, cut at its conductor. Its number of generators is then known from
// T's gaps in one window of min integers, less what the added generators
// can close, where bound KS lets whole classes die. The bound depends on
// the chain root R (the highest ancestor reached by steps that remove the
// smallest generator), not on the node itself: every node of R's chain has
// the same T and the same answer, a conductor from which on the chain holds
// no line, so the walk evaluates it once per chain and inherits it below.
#pragma once

#include <cstdint>

#include "monoid.hpp"
#include "score.hpp"

// Errors planted on purpose, so that the tests can show they would catch
// each one. The program uses none.
enum class chain_fault {
  none,
  window,  // the window one integer long
  jumps,   // no generator added below the node
  stale,   // a child that starts a chain keeps its buffer's last answer
  alone,   // a split that forgets the chain with nothing added
  range,   // a range of conductors counts left from its top end
  low,     // sums of added generators need one below c' - m, also below 3m
  far,     // every far added generator adds j + m, even where T holds it
  near,    // near added generators counted to close none of the window
  // Not an error: the bound before C6.5, C6.6 and the window's least taken
  // outside T, kept for the benchmark's walk before the score.
  earlier,
};

// Integers the bound looks at: conductors of expanded descendants (at most
// twice their genus, C3) and a window of min above them.
constexpr ind_t span_bits = 2 * (genus_bound - 1) + max_multiplicity;
constexpr ind_t span_words = (span_bits + 63) / 64;

// Membership of a set of integers below span_bits, with counts of members
// below any integer in constant time.
struct member_bits {
  uint64_t w[span_words];
  uint16_t before[span_words + 1];  // members in the words below i

  bool has(ind_t y) const { return (w[y >> 6] >> (y & 63)) & 1; }

  void count() {
    before[0] = 0;
    for (ind_t i = 0; i < span_words; i++) before[i + 1] = uint16_t(before[i] + __builtin_popcountll(w[i]));
  }
  // Members in [0, y); none below 0, and y is at most span_bits.
  int64_t below(int64_t y) const {
    if (y <= 0) return 0;
    ind_t i = ind_t(y) >> 6, b = ind_t(y) & 63;
    int64_t n = before[i];
    if (b) n += __builtin_popcountll(w[i] & ((uint64_t(1) << b) - 1));
    return n;
  }
  int64_t in(int64_t lo, int64_t hi) const { return below(hi) - below(lo); }
  // The least non-member from y on (span_bits or more when there is none below it).
  int64_t first_gap_from(int64_t y) const {
    for (ind_t i = ind_t(y) >> 6; i < span_words; i++) {
      uint64_t gaps = ~w[i];
      if (i == ind_t(y) >> 6) gaps &= ~uint64_t(0) << (y & 63);
      if (gaps) return 64 * int64_t(i) + __builtin_ctzll(gaps);
    }
    return span_bits;
  }

  // The set plus every multiple of a: shifted by a, 2a, 4a, ... it gains the
  // sums with 0..2^r - 1 times a.
  void close_under(ind_t a) {
    for (ind_t step = a; step < span_bits; step <<= 1) {
      ind_t words = step >> 6, bits = step & 63;
      for (ind_t i = span_words; i-- > words;) {
        uint64_t v = w[i - words] << bits;
        if (bits && i > words) v |= w[i - words - 1] >> (64 - bits);
        w[i] |= v;
      }
    }
    w[span_words - 1] &= span_bits % 64 ? (uint64_t(1) << (span_bits % 64)) - 1 : ~uint64_t(0);
  }
};

// Sets of classes mod m as bit masks: class l is bit l. The table of a
// root holds them in two words; the counts class by class take one word
// where m allows it (chosen in class_counts), which halves their cost.
static_assert(max_multiplicity <= 128, "classes fit one mask");
typedef unsigned __int128 class_set;

template <class W>
static inline W all_classes(int64_t m) {
  return m == int64_t(8 * sizeof(W)) ? ~W(0) : (W(1) << m) - 1;
}
static inline class_set one_class(int64_t l) { return class_set(1) << l; }
static inline int64_t count_classes(uint64_t x) { return __builtin_popcountll(x); }
static inline int64_t count_classes(class_set x) {
  return __builtin_popcountll(uint64_t(x)) + __builtin_popcountll(uint64_t(x >> 64));
}
// Every class l of x moved to l + k mod m, for 0 <= k < m.
template <class W>
static inline W shift_classes(W x, int64_t k, int64_t m) {
  return k ? ((x << k) | (x >> (m - k))) & all_classes<W>(m) : x;
}

// What the bound of a chain needs: T = <elements of the node below its
// conductor>, and the chain root R's counters (C4), or those of a part's
// root R1 (C8).
struct chain_root {
  member_bits T;
  int64_t m, lp, slack;  // min, left_primitive, sigma_R: generators that may still be added
  int64_t c, g;          // c_R and g_R, the root's conductor and genus
  int64_t left;          // L_R = |T & [0, c_R)|
};

// T's Apery set with respect to m (the w_r(T) of C6), as the classes whose
// least element in T lies below each integer; a class with none below span_bits is in none.
// Found only for the roots whose bound counts class by class: the least
// elements of their classes as bits, and the classes of the first n of
// them, so that the classes below y are those of the least elements below y.
class apery_classes {
 public:
  explicit apery_classes(const chain_root &r) : r_(r) {
    first_[0] = 0;
    least_.before[0] = 0;
  }

  // The classes whose Apery element is below y, for y <= span_bits.
  class_set below(int64_t y) {
    if (y <= 0) return 0;
    // Found a word at a time, as far as asked: a judged conductor asks for
    // no more than its window's end, often far below span_bits.
    const ind_t word = ind_t(y) >> 6;
    if (word >= found_) find(word + 1 < span_words ? word + 1 : span_words);
    return first_[least_.below(y)];
  }
  // The same for 0 < y no higher than an integer asked for before.
  class_set below_found(int64_t y) const { return first_[least_.below(y)]; }

 private:
  // T holds every y + m with y, so y is the least of its class exactly when
  // y - m is not in T.
  void find(ind_t words_wanted) {
    const ind_t m = ind_t(r_.m), words = m >> 6, bits = m & 63;
    int64_t n = least_.before[found_];  // least elements found so far
    class_set seen = first_[n];
    for (ind_t i = found_; i < words_wanted; i++) {
      uint64_t up = i >= words ? r_.T.w[i - words] << bits : 0;  // T shifted up by m
      if (bits && i > words) up |= r_.T.w[i - words - 1] >> (64 - bits);
      least_.w[i] = r_.T.w[i] & ~up;
      for (uint64_t x = least_.w[i]; x; x &= x - 1) {
        seen |= one_class((64 * int64_t(i) + __builtin_ctzll(x)) % m);
        first_[++n] = seen;
      }
      least_.before[i + 1] = uint16_t(n);
    }
    found_ = words_wanted;
  }

  const chain_root &r_;
  ind_t found_ = 0;  // words of least_ found
  member_bits least_;
  class_set first_[max_multiplicity + 1];
};

// Sums of up to this many added generators are counted one by one; beyond,
// nothing is (C7).
constexpr int64_t most_sums = 16;
// More generators than a node below the pruning limit can gain.
constexpr int64_t most_added = int64_t(max_multiplicity) / 3 + 2;

// What added generators can close of the window [c', c' + m), counted by
// class (C6.2-4): a gap y of T there that a sum of a added generators j and
// an element t of T fills has its class open (T's Apery element at least
// c' + m), and t's class low (its Apery element below c' + m - a * c_R, as
// every j >= c_R). One generator j of class k fills only classes a * k + l,
// and only from the least j >= c_R of its class that is a gap of T below
// c' - 1; several fill at most, per a, the best shift of the low classes.
struct window_closings {
  // by_own[s]: the most that s generators close with sums of copies of one
  // of them. Added generators lie in distinct classes (j plus a multiple of
  // m is not minimal beside j), so this is the sum of the s best classes
  // (C6.3).
  int64_t by_own[most_added + 1];
  // free_by_own[s]: the same for the closings that may add no element
  // below c' other than the added generators (C6.4's free ones): those of
  // their own classes, and those by y = a * j + t with t an Apery element
  // of T. Every other closed class has y - m in the semigroup too, a new
  // element below c' that is no added generator: one more in left.
  int64_t free_by_own[most_added + 1];
  // The same over the generators of each class below c' - m (far) and
  // those from c' - m on (near), apart (C6.6).
  int64_t free_far[most_added + 1], free_near[most_added + 1];
  // Far generators j with j + m in T, at most: the Apery elements of T in
  // [c_R + m, c'). Every other far one adds j + m below c' (C6.6).
  int64_t cheap_far;
  // Per a >= 2, the most that one mixed sum of a closes (C6.2, C6.3).
  int64_t by_sums[most_sums + 1];
  // How many added generators below half = ceil((c' + m) / 2), the only
  // ones a sum of two or more can use (C6.5), may add no element below c'
  // in their own class: j with j + m in T (j + m is then T's Apery element
  // of the class) or j + m >= c'. Every other one adds j + m.
  int64_t cheap_low;
};

// cheap_low of window_closings at c' = cp (C6.5): the Apery elements of T
// in [c_R + m, half + m), and the integers of [max(c_R, c' - m), half).
template <chain_fault F>
static inline int64_t cheap_low_generators(const chain_root &r, apery_classes &apery, int64_t cp) {
  if (F == chain_fault::earlier) return most_added;
  const int64_t m = r.m, half = F == chain_fault::low ? cp - m : (cp + m + 1) / 2;
  if (half <= r.c) return 0;
  const int64_t near = cp - m > r.c ? cp - m : r.c;
  return count_classes(apery.below(half + m)) - count_classes(apery.below(r.c + m)) +
         (half > near && F != chain_fault::low ? half - near : 0);
}

// cheap_far at c' = cp (C6.6), for the class counts and for the counts of
// C6.1 alike: the Apery elements of T in [c_R + m, c').
template <chain_fault F>
static inline int64_t cheap_far_generators(const chain_root &r, apery_classes &apery, int64_t cp) {
  if (F == chain_fault::far || r.c + r.m >= cp) return 0;
  return count_classes(apery.below(cp)) - count_classes(apery.below(r.c + r.m));
}

// The sum of the s largest of the counts in `with` (by value, none above
// `most`; counts of 0 need not be there), for each s up to `upto`: the s
// best classes of C6.3.
static inline void best_sums(uint8_t *with, int64_t most, int64_t upto, int64_t *by) {
  by[0] = 0;
  for (int64_t s = 1, n = most; s <= upto; s++) {
    while (n > 0 && with[n] == 0) n--;
    if (n > 0) with[n]--;
    by[s] = by[s - 1] + n;
  }
}

// The window's open classes (those whose Apery element is at least c' + m,
// C6). A count of open classes in a set moved by c (|(X + delta) & open| of
// C6.2) is one of the set in the open classes moved back:
// |rot(x, c) & open| = |x & back(c)|. In two words, back(c) read out of the
// open classes written twice costs less than a rotation, and less than a
// table of every back(c), most of which a split's root leaves unread
// (177 84 6: 2.7% less time); in one word a rotation is cheapest.
template <class W>
struct open_classes {
  static constexpr bool doubled = sizeof(W) > sizeof(uint64_t);
  W open_ = 0;
  int64_t m = 0;
  // In two words: the open classes beside a copy of them moved up by m, so
  // that the m bits from bit c on are the open classes moved back by c.
  uint64_t d[4] = {};
  void fill(apery_classes &apery, int64_t cp, int64_t m_) { set(all_classes<W>(m_) & ~W(apery.below(cp + m_)), m_); }
  void set(W open, int64_t m_) {
    m = m_;
    open_ = open;
    if constexpr (doubled) {
      const uint64_t xw[2] = {uint64_t(open_), uint64_t(open_ >> 64)};
      const int64_t q = m >> 6, b = m & 63;
      d[0] = xw[0], d[1] = xw[1], d[2] = d[3] = 0;
      for (int64_t i = 0; i < 2; i++) {
        d[i + q] |= xw[i] << b;
        if (b) d[i + q + 1] |= xw[i] >> (64 - b);
      }
    }
  }
  W open() const { return open_; }
  // The classes of x moved by c that are open.
  int64_t meet(W x, int64_t c) const {
    if constexpr (doubled) {
      const int64_t wi = c >> 6, r = c & 63;
      uint64_t lo = d[wi], hi = d[wi + 1];
      if (r) lo = (lo >> r) | (hi << (64 - r)), hi = (hi >> r) | (d[wi + 2] << (64 - r));
      // x holds no class from m on, so the bits above it need no mask.
      return count_classes((uint64_t(x) & lo)) + count_classes((uint64_t(x >> 64) & hi));
    } else {
      return count_classes(shift_classes(x, c, m) & open_);
    }
  }
};

// Calls f(y) for the integers y in [lo, hi] that are gaps of T and, when
// `only` is given, members of it, from the top down, until f returns true;
// returns that y, or -1.
template <class Visit>
static inline int64_t gaps_from_top(const member_bits &T, int64_t lo, int64_t hi, const member_bits *only, Visit &&f) {
  if (hi < lo) return -1;
  for (int64_t wi = hi >> 6; wi >= (lo >> 6); wi--) {
    uint64_t gaps = ~T.w[wi];
    if (only) gaps &= only->w[wi];
    int64_t base = wi * 64;
    if (base + 63 > hi) gaps &= (uint64_t(1) << (hi - base + 1)) - 1;
    if (base < lo) gaps &= ~uint64_t(0) << (lo - base);
    while (gaps) {
      int64_t y = base + 63 - __builtin_clzll(gaps);
      gaps &= ~(uint64_t(1) << (y - base));
      if (f(y)) return y;
    }
  }
  return -1;
}

// by_own, free_by_own and its far and near parts of the window's closings
// (C6.2-4, C6.6), class by class: an added generator of class k is at
// least j, the least integer >= c_R of the class, which must be a gap of T
// below c' - 1 (C6.2).
template <chain_fault F, class W>
static inline void closings_by_class(const chain_root &r, apery_classes &apery, const open_classes<W> &open,
                                     int64_t cp, int64_t sums, int64_t added, window_closings &w) {
  const int64_t m = r.m;
  uint8_t with[max_multiplicity + 1] = {}, free_with[max_multiplicity + 1] = {};  // classes, by count
  uint8_t far_with[max_multiplicity + 1] = {}, near_with[max_multiplicity + 1] = {};
  int64_t most_with = 0, most_free = 0, most_far = 0, most_near = 0;
  // Each class k by j, the least integer >= c_R in it: only those up to
  // c' - 2 have room for j (a split's root leaves few).
  const int64_t last = r.c + m - 1 < cp - 2 ? r.c + m - 1 : cp - 2;
  // Every integer asked for below is at most cp + m, which open.fill asked.
  int64_t k = last % m, at = last;  // k is the class of at
  gaps_from_top(r.T, r.c, last, nullptr, [&](int64_t j) {
    k -= at - j;  // at - j < m
    if (k < 0) k += m;
    at = j;
    const W alone = W(apery.below_found(cp + m - j));
    int64_t total = open.meet(alone, k), multiple = 0;
    for (int64_t a = 2, cls = k + k >= m ? k + k - m : k + k; a <= sums && a * j < cp + m;
         a++, cls = cls + k >= m ? cls + k - m : cls + k) {
      int64_t n = open.meet(W(apery.below_found(cp + m - a * j)), cls);
      total += n;
      multiple += n;
    }
    // Alone, a generator jj of the class closes without a new element below
    // c' only the classes k + l with l's Apery element in [c' - jj,
    // c' + m - jj) (C6.4); the best of those below c' - m (far) and of those
    // from c' - m on (near), -1 where the class has none (C6.6).
    int64_t far = -1, near = -1;
    for (int64_t jj = j; jj <= cp - 2 && !r.T.has(ind_t(jj)); jj += m) {
      W l = W(apery.below_found(cp + m - jj) & ~apery.below_found(cp - jj));
      const int64_t n = open.meet(l, k);
      int64_t &best = jj < cp - m ? far : near;
      if (n > best) best = n;
    }
    // Its own class, when open, may hold j alone below c', which s counts;
    // sums of two or more copies all count as free (C6.4).
    const int64_t more = multiple + ((open.open() >> k) & 1 ? 1 : 0);
    far = far < 0 ? 0 : far + more > m ? m : far + more;
    near = near < 0 ? 0 : near + more > m ? m : near + more;
    const int64_t free = far > near ? far : near;
    if (total > m) total = m;
    // Classes that close nothing add nothing to the best sums.
    if (total) with[total]++;
    if (free) free_with[free]++;
    if (far) far_with[far]++;
    if (near) near_with[near]++;
    if (total > most_with) most_with = total;
    if (free > most_free) most_free = free;
    if (far > most_far) most_far = far;
    if (near > most_near) most_near = near;
    return false;
  });
  best_sums(with, most_with, added, w.by_own);
  best_sums(free_with, most_free, added, w.free_by_own);
  best_sums(far_with, most_far, added, w.free_far);
  best_sums(near_with, most_near, added, w.free_near);
  w.cheap_far = cheap_far_generators<F>(r, apery, cp);
  if (F == chain_fault::earlier) {  // no case with q is better for the bound than those without
    w.cheap_far = most_added;
    for (int64_t s = 0; s <= added; s++) w.free_far[s] = w.free_near[s] = w.free_by_own[s];
  }
}

// by_sums of the window's closings, wanted only when two or more generators
// are added: a sum of a of them is at least a * c_R, so it closes classes
// of Low_a moved by its own class, at most the best shift delta (C6.2).
template <class W>
static inline void closings_by_sums(const chain_root &r, apery_classes &apery, const open_classes<W> &open,
                                    int64_t cp, int64_t sums, window_closings &w) {
  const int64_t m = r.m, open_count = count_classes(open.open());
  for (int64_t a = 2; a <= sums; a++) {
    const W low = W(apery.below(cp + m - a * r.c));
    // No shift meets more than the smaller set.
    const int64_t low_count = count_classes(low), ceiling = low_count < open_count ? low_count : open_count;
    int64_t most = 0;
    for (int64_t shift = 0; shift < m && most < ceiling; shift++) {
      int64_t n = open.meet(low, shift);
      if (n > most) most = n;
    }
    w.by_sums[a] = most;
  }
}

// The chain root of s, from s's elements below its conductor (C4). The
// root's conductor is one more than the least gap of s above gamma, s's
// largest generator below its conductor: up to there the chain removed
// only integers above every generator, which is what a step at position 0
// does (C1).
static inline void find_chain_root(const monoid &s, chain_root &r) {
  const ind_t c = s.conductor, m = s.min;
  for (ind_t i = 0; i < span_words; i++) r.T.w[i] = 0;
  ind_t largest = 0;  // gamma: the largest generator below c, 0 when there is none
  for (ind_t b = 0; 16 * b < c; b++) {
    unsigned in = ~unsigned(movemask_epi8((epi8)(s.blocks[b] == zero))) & 0xffffu;
    unsigned gens = ones_mask(s.blocks[b]);
    if (16 * b + 16 > c) {
      unsigned keep = (1u << (c - 16 * b)) - 1;
      in &= keep;
      gens &= keep;
    }
    if (b == 0) gens &= ~1u;  // 0 has the one pair (0, 0)
    r.T.w[b >> 2] |= uint64_t(in) << (16 * (b & 3));
    if (gens) largest = 16 * b + ind_t(31 - __builtin_clz(gens));
  }
  // Generating T: its generators below c, each added once to a set that
  // holds 0 and is closed under those before it.
  for (ind_t b = 0; 16 * b < c; b++) {
    unsigned gens = ones_mask(s.blocks[b]);
    if (16 * b + 16 > c) gens &= (1u << (c - 16 * b)) - 1;
    if (b == 0) gens &= ~1u;
    for (; gens; gens &= gens - 1) r.T.close_under(16 * b + ind_t(__builtin_ctz(gens)));
  }
  r.T.count();
  r.m = int64_t(m);
  ind_t y = largest + 1;
  while (r.T.has(y)) y++;
  r.lp = int64_t(s.left_primitive);
  r.slack = int64_t((m - 1) / 3) - r.lp;
  r.c = int64_t(y + 1);
  r.left = r.T.below(r.c);
  // g_R = g - |[c_R, c) \ T|: the root's gaps are s's less those of T in
  // [c_R, c).
  r.g = int64_t(s.genus) - ((int64_t(c) - r.c) - (r.T.below(int64_t(c)) - r.left));
}

// C(s + a - 1, a): the multisets of a generators out of s (C6.1, C7), for
// the s and a the bound meets (s below max_multiplicity / 3 + 1, a up to
// most_sums).
struct multiset_table {
  int64_t n[most_added][most_sums + 1];
  constexpr multiset_table() : n() {
    for (int64_t s = 0; s < most_added; s++) {
      n[s][0] = 1;
      for (int64_t a = 1; a <= most_sums; a++) n[s][a] = n[s][a - 1] * (s + a - 1) / a;
    }
  }
};
constexpr multiset_table multisets{};

// C5's least: the least score that a treated child of a descendant with
// conductor c' = cp, e at least E and left at least L (C5's ell) can have:
// min over the removed x in [cp, cp + m) of e' * (L + x - cp) - phi(x + 1),
// e' = max(3, E - 1), with phi(y) = m * ceil(y / m) above rule.top (3m:
// margins) and y - offset (offset = theta - U) up to it (Wilf numbers).
// Between its jumps the value rises by e' or e' - 1 a step, so the least
// lies at x = cp or where x + 1 first passes a multiple of m (above top),
// or first passes top (x + 1 = top + 1, where ceil is top / m + 1). Made
// once per conductor, for the many E and L it is asked.
struct child_scores {
  static constexpr int64_t no_child = INT64_MAX / 4;  // no overflow when e' * (L + x - cp) is added
  int64_t first = 0;  // x - cp of the first candidate
  int64_t at_first;   // its value less e' * (L + first)
  int64_t second;     // x - cp of the other candidate, 0 if none
  int64_t at_second;  // its value less e' * (L + second)
  child_scores(int64_t cp, int64_t m, const score_rule &rule) {
    if (cp >= rule.top) {
      const int64_t q = (cp + m) / m;  // ceil((cp + 1) / m)
      at_first = -m * q;
      second = q * m - cp < m ? q * m - cp : 0;
      at_second = -m * (q + 1);
    } else {
      at_first = rule.offset - (cp + 1);
      second = cp + m > rule.top ? rule.top - cp : 0;
      at_second = -m * (rule.top / m + 1);
    }
  }
  // At one conductor (not over a range, C9): the removed x is a generator
  // of the descendant, so not in T, and each piece's least moves up to its
  // first integer outside T; a piece inside T has no child (C5).
  child_scores(int64_t cp, int64_t m, const score_rule &rule, const member_bits &T) : child_scores(cp, m, rule) {
    const int64_t x = T.first_gap_from(cp);
    if (x >= (second ? cp + second : cp + m)) {
      at_first = no_child;
    } else {
      first = x - cp;
      if (cp < rule.top) at_first = rule.offset - (x + 1);
    }
    if (second) {
      const int64_t y = T.first_gap_from(cp + second);
      second = y < cp + m ? y - cp : 0;
    }
  }
  int64_t least(int64_t E, int64_t L) const {
    int64_t e = E - 1 > 3 ? E - 1 : 3;
    int64_t v = e * (L + first) + at_first;
    if (second) {
      int64_t w = e * (L + second) + at_second;
      v = w < v ? w : v;
    }
    return v;
  }
};
static inline int64_t least_child_score(int64_t E, int64_t L, int64_t cp, int64_t m, const score_rule &rule) {
  return child_scores(cp, m, rule).least(E, L);
}

// What the bound can say of r's descendants with conductor c' and at most
// `slack` generators added: none holds a line, or one may, counted with
// nothing added or only with generators added (B2 and B3 tell them apart).
enum class at_conductor { clear, fails_alone, fails_added };

// The counts of T that every case at the conductors c' in [lo, hi] reads,
// each at the end of the range where it is least favourable (C9); with
// lo = hi each is the exact count at c' = cp. Left and genus first: most
// conductors are clear by them alone.
struct conductor_counts {
  int64_t cp;             // c', the range's top: C5's least is least there (C9)
  bool one;               // a single conductor: the counts class by class apply
  int64_t left_T;         // |T & [0, c')|, at lo (C6.4)
  int64_t left_by_genus;  // c' - (G - 1), at lo: g_P <= G - 1 (C7)
  int64_t genus_alone;    // g_R + the gaps of T in [c_R, c'), at lo (C7)
  int64_t deepest;        // G - 1, the genus of the deepest expanded node (C2)
  int64_t most;           // the largest s: the slack, and the gaps of T in [c_R, c' - 1) at hi (C3)
  // The window's, by count_window:
  int64_t window_gaps;    // N_0(c'), at least: m - |T & [lo, hi + m)| (C9)
  int64_t gaps_most;      // N_0(c'), at most: m - |T & [hi, lo + m)| (C9)

  // Left with `added` more elements than T has below c' (s added
  // generators, p paid closings: C6.4), or the genus's floor (C7).
  int64_t left_with(int64_t added) const { return left_T + added > left_by_genus ? left_T + added : left_by_genus; }

  template <chain_fault F>
  void count_window(const chain_root &r, int64_t lo) {
    const int64_t m = r.m, hi = cp;
    const int64_t wide = F == chain_fault::window ? 1 : 0;
    window_gaps = m + wide - r.T.in(lo, hi + m + wide);
    gaps_most = one ? window_gaps : m - (hi < lo + m ? r.T.in(hi, lo + m) : 0);
  }
};

template <ind_t bound, chain_fault F>
static inline conductor_counts counts_at(const chain_root &r, int64_t lo, int64_t hi, int64_t slack) {
  conductor_counts n;
  n.cp = hi;
  n.one = lo == hi;
  n.left_T = r.T.below(F == chain_fault::range ? hi : lo);
  const int64_t gaps_lo = (lo - r.c) - (n.left_T - r.left), gaps_hi = (hi - r.c) - (r.T.below(hi) - r.left);
  n.left_by_genus = lo - (int64_t(bound) - 1);
  n.genus_alone = r.g + gaps_lo;
  n.deepest = int64_t(bound) - 1;
  // J lies in [c_R, c' - 1): c' - 1 is a gap of T_J (C3).
  n.most = gaps_hi - 1 < slack ? gaps_hi - 1 : slack;
  return n;
}

// Per number a of added generators in a sum, a = 1, 2, ... while
// a * c_R < hi + m (a window below 0 holds nothing, C9), up to most_sums of
// them: what one multiset of a of them can reach, as counts of T's elements.
struct sum_counts {
  int64_t window[most_sums + 1];  // open classes of the window it closes, at most (C6.1, over the range)
  int64_t below[most_sums + 1];   // integers below c' it fills, at most (C7, at hi)
  int64_t sums = 0;               // the a counted
  // Beyond most_sums summands nothing is counted (C7): every open class
  // counts as closed and no depth is claimed.
  bool too_many() const { return sums == most_sums; }

  sum_counts(const chain_root &r, const conductor_counts &n, int64_t lo) {
    const int64_t m = r.m, cp = n.cp;
    window[1] = 0;
    for (int64_t a = 1; a <= most_sums && a * r.c < cp + m; a++, sums++) {
      window[a] = r.T.in(lo - a * r.c, cp + m - a * r.c);
      below[a] = r.T.below(cp - a * r.c);
    }
    // One added generator closes no more than the window's open classes.
    if (window[1] > n.gaps_most) window[1] = n.gaps_most;
  }
};

// How s added generators fare by the counts of C6.1 and C7.
enum class by_counts {
  holds,       // no descendant with s added holds a line, or none is that shallow
  holds_on,    // and none with more added, every window gap counted closed
  fails,       // one may hold a line by these counts
};

// At one conductor, what C6.6 asks of the counts of C6.1: the most classes
// a near generator (from c' - m on) closes, those of T in [1, 2m), and
// cheap_far. Off (near < 0) over a range and for the walk before the score.
struct far_counts {
  int64_t near = -1, cheap_far = 0;
};

// C6.1 and C7 for s added generators, with C5's least child score: the
// closings of the multisets of a of them (C(s + a - 1, a) each) and the
// integers they fill below c'. Where that fails at one conductor, each
// number q of far generators (C6.6): the near ones close at most `near`
// each with their own sums, sums of two or more need a far one from 3m on
// (every low generator is far there), and left gains q - cheap_far.
static inline by_counts judge_by_counts(const chain_root &r, const conductor_counts &n, const sum_counts &reach,
                                        const child_scores &scores, const score_rule &rule, int64_t s,
                                        const far_counts &far = {}) {
  int64_t closed = 0, filled = 0;
  const bool unknown = s > 0 && reach.too_many();
  if (s > 0 && !unknown)
    for (int64_t a = 1; a <= reach.sums; a++) {
      closed += multisets.n[s][a] * reach.window[a];
      filled += multisets.n[s][a] * reach.below[a];
    }
  if (unknown) closed = n.window_gaps;
  // Too deep for the genus bound (C7): g_P >= genus_alone - filled.
  if (!unknown && n.genus_alone - filled > n.deepest) return by_counts::holds;
  // e_P = lp + s + N_J(c'), and N_J(c') >= 1 for a P with children (C3, C5).
  const int64_t E = r.lp + s + (n.window_gaps - closed > 1 ? n.window_gaps - closed : 1);
  if (scores.least(E, n.left_with(s)) <= rule.threshold) {
    if (far.near < 0 || unknown || s == 0) return by_counts::fails;
    const bool low_are_far = n.cp >= 3 * r.m;
    const int64_t near = far.near < reach.window[1] ? far.near : reach.window[1];
    for (int64_t q = 0; q <= s; q++) {
      int64_t closed_q = q * reach.window[1] + (s - q) * near;
      for (int64_t a = 2; a <= reach.sums; a++)
        closed_q += (low_are_far ? multisets.n[s][a] - multisets.n[s - q][a] : multisets.n[s][a]) * reach.window[a];
      const int64_t E_q = r.lp + s + (n.window_gaps - closed_q > 1 ? n.window_gaps - closed_q : 1);
      const int64_t extra = q > far.cheap_far ? q - far.cheap_far : 0;  // the j + m far ones add
      if (scores.least(E_q, n.left_with(s + extra)) <= rule.threshold) return by_counts::fails;
    }
    return by_counts::holds;
  }
  // With every window gap counted as closed, more added generators only
  // raise e and left (C5's first property): they all hold.
  return closed >= n.window_gaps - 1 ? by_counts::holds_on : by_counts::holds;
}

// The counts class by class at one conductor (C6.2-6), made on the first s
// that needs them: by_class for the closings of every added generator's own
// sums, by_sums for the mixed sums of two or more (wanted from s = 2 on).
// The sets of classes take one word where m allows it.
struct class_counts {
  window_closings closings;
  open_classes<uint64_t> one_word;
  open_classes<class_set> two_words;
  bool by_class = false, by_sums = false;

  // Inlined: called out of line it left judge_conductors 10% slower at
  // 177 60 1 (the objects it fills then live in memory from the start).
  template <chain_fault F>
  [[gnu::always_inline]] void make(const chain_root &r, apery_classes &apery, const conductor_counts &n,
                                   int64_t sums, int64_t s) {
    const int64_t m = r.m, cp = n.cp;
    if (!by_class) {
      if (m <= 64) {
        one_word.fill(apery, cp, m);
        closings_by_class<F>(r, apery, one_word, cp, sums, n.most, closings);
      } else {
        two_words.fill(apery, cp, m);
        closings_by_class<F>(r, apery, two_words, cp, sums, n.most, closings);
      }
      by_class = true;
    }
    if (s >= 2 && !by_sums) {
      closings.cheap_low = cheap_low_generators<F>(r, apery, cp);
      if (m <= 64) closings_by_sums(r, apery, one_word, cp, sums, closings);
      else closings_by_sums(r, apery, two_words, cp, sums, closings);
      by_sums = true;
    }
  }
};

// C6.2-6 for s added generators at one conductor: the classes they close
// by their own sums (the s best classes, C6.3) and by mixed sums (C6.2),
// of which v are free and p paid, each paid closing one more element below
// c' (C6.4). The adversary takes v as large as allowed; over p the score
// is concave between the kinks (C5's second property), so its least is at
// an end: p = 0, the most p that still lowers e, where max(3, .) on e
// turns, or where the genus's floor on left does. Over the number h of
// generators below half, which mixed sums need and which beyond cheap_low
// add to left (C6.5), each h is tried from the worst h that adds nothing
// (h = cheap_low: mixed sums only grow with h) up; and where that fails,
// each number q of far generators as well (C6.6; from 3m on the low
// generators are far, so h <= q). Every case with q is one of those
// without it, or less, so most conductors are settled without q.
static inline bool holds_by_class(const chain_root &r, const conductor_counts &n, const window_closings &w,
                                  int64_t sums, const child_scores &scores, const score_rule &rule, int64_t s) {
  int64_t mixed[most_added + 1];  // by h
  const int64_t h_least = s >= 2 && w.cheap_low < s ? w.cheap_low : s;
  for (int64_t h = 0; h <= s; h++) {
    // Sums of a generators not all copies of one, with one of the h below
    // half: C(s + a - 1, a) - C(s - h + a - 1, a) - h multisets, all taken
    // as free closings.
    mixed[h] = 0;
    if (s >= 2)
      for (int64_t a = 2; a <= sums; a++) mixed[h] += (multisets.n[s][a] - multisets.n[s - h][a] - h) * w.by_sums[a];
  }
  // Whether s generators, h of them low and with at least `far_extra`
  // j + m below c', closing at most own_free classes freely by their own
  // sums, may leave a line.
  auto fails = [&](int64_t h, int64_t own_free, int64_t far_extra) {
    // The j + m that low or far generators add: both count the same elements.
    const int64_t low_extra = s >= 2 && h > w.cheap_low ? h - w.cheap_low : 0;
    const int64_t extra = low_extra > far_extra ? low_extra : far_extra;
    const int64_t closed = w.by_own[s] + mixed[h];
    int64_t v = own_free + mixed[h];
    if (v > closed) v = closed;
    int64_t paid = closed - v, useful = n.window_gaps - 1 - v;
    if (paid > useful) paid = useful > 0 ? useful : 0;
    const int64_t kinks[] = {0, paid, n.left_by_genus - (n.left_T + s + extra), r.lp + s + n.window_gaps - v - 4};
    for (int64_t p : kinks) {
      if (p < 0 || p > paid) continue;
      const int64_t E = r.lp + s + (n.window_gaps - v - p > 1 ? n.window_gaps - v - p : 1);
      if (scores.least(E, n.left_with(s + p + extra)) <= rule.threshold) return true;
    }
    return false;
  };
  bool any = false;
  for (int64_t h = h_least; h <= s && !any; h++) any = fails(h, w.free_by_own[s], 0);
  if (!any) return true;
  const bool low_are_far = n.cp >= 3 * r.m;  // half <= c' - m
  for (int64_t q = 0; q <= s; q++) {
    const int64_t split = w.free_far[q] + w.free_near[s - q];
    const int64_t own_free = split < w.free_by_own[s] ? split : w.free_by_own[s];
    const int64_t far_extra = q > w.cheap_far ? q - w.cheap_far : 0;
    const int64_t h_most = low_are_far ? q : s;
    for (int64_t h = h_least < h_most ? h_least : h_most; h <= h_most; h++)
      if (fails(h, own_free, far_extra)) return false;
  }
  return true;
}

// What the bound says of every conductor c' in [lo, hi] at once, from
// bounds on each count over the range (C9): clear only where each
// conductor alone is. Each s up to the most that may be added is judged by
// the counts of T's elements (C6.1, C7) and, where they fail at a single
// conductor, class by class (C6.2-6). A range is never judged class by
// class: its conductors are judged one by one instead. With lo = hi every
// count is exact; with counts_only, a single conductor is not judged class
// by class either.
template <ind_t bound, chain_fault F = chain_fault::none>
static inline at_conductor judge_conductors(const chain_root &r, apery_classes &apery, int64_t lo, int64_t hi,
                                            int64_t slack, const score_rule &rule, bool counts_only = false) {
  conductor_counts n = counts_at<bound, F>(r, lo, hi, slack);
  const child_scores scores =
      n.one && F != chain_fault::earlier ? child_scores(n.cp, r.m, rule, r.T) : child_scores(n.cp, r.m, rule);
  // Whatever is added, e is at least lp + 1 and left at least left_with(0)
  // (C3, C5's first property): every s at once.
  if (scores.least(r.lp + 1, n.left_with(0)) > rule.threshold) return at_conductor::clear;
  n.count_window<F>(r, lo);
  const sum_counts reach(r, n, lo);
  class_counts classes;
  far_counts far;  // made on the first s whose count fails without it
  for (int64_t s = 0; s <= n.most; s++) {
    by_counts counted = judge_by_counts(r, n, reach, scores, rule, s, far);
    if (counted == by_counts::fails && s > 0 && far.near < 0 && n.one && F != chain_fault::earlier) {
      far.near = F == chain_fault::near ? 0 : r.T.in(1, 2 * r.m);
      far.cheap_far = cheap_far_generators<F>(r, apery, n.cp);
      counted = judge_by_counts(r, n, reach, scores, rule, s, far);
    }
    if (counted == by_counts::holds_on) break;
    if (counted == by_counts::holds) continue;
    // Nothing added: no class can close, and no finer count helps.
    if (s == 0) return at_conductor::fails_alone;
    if (reach.too_many() || !n.one || counts_only) return at_conductor::fails_added;
    classes.make<F>(r, apery, n, reach.sums, s);
    if (!holds_by_class(r, n, classes.closings, reach.sums, scores, rule, s)) return at_conductor::fails_added;
  }
  return at_conductor::clear;
}

template <ind_t bound, chain_fault F = chain_fault::none>
static inline at_conductor judge_conductor(const chain_root &r, apery_classes &apery, int64_t cp, int64_t slack,
                                           const score_rule &rule) {
  return judge_conductors<bound, F>(r, apery, cp, cp, slack, rule);
}

// Integers judged at once by judge_conductors (B5): an aligned quarter of a
// word, few enough that the range's counts stay close to each conductor's
// (8 and 32 cost more at 177 20 1 and 30 1).
constexpr int64_t range_width = 16;

// The gaps of T in [lo, hi] (and in `only`, when given) as ranges of
// range_width aligned integers (B5), from the top down: f(least, greatest) for
// each range that holds one, until f returns true; returns whether it did.
template <class Visit>
static inline bool gap_ranges_from_top(const member_bits &T, int64_t lo, int64_t hi, const member_bits *only,
                                       Visit &&f) {
  if (hi < lo) return false;
  for (int64_t base = hi & ~(range_width - 1); base + range_width - 1 >= lo; base -= range_width) {
    const int64_t wi = base >> 6, shift = base & 63;
    uint64_t gaps = (~T.w[wi] >> shift) & ((uint64_t(1) << range_width) - 1);
    if (only) gaps &= (only->w[wi] >> shift) & ((uint64_t(1) << range_width) - 1);
    if (base + range_width - 1 > hi) gaps &= (uint64_t(1) << (hi - base + 1)) - 1;
    if (base < lo) gaps &= ~uint64_t(0) << (lo - base);
    if (!gaps) continue;
    if (f(base + __builtin_ctzll(gaps), base + 63 - __builtin_clzll(gaps))) return true;
  }
  return false;
}

// The greatest gap y of T in [lo, hi] (and in `only`) for which
// judge(y + 1) is not clear, or -1: B1's scan from the top, and a part's
// scan in B3. Ranges of gaps are judged at once first, and halved where
// they are not clear, down to single conductors (B5): a clear range has
// every conductor clear (C9), so the failure found is the one a scan of
// single conductors finds.
template <ind_t bound, chain_fault F>
static inline int64_t first_failure(const chain_root &r, apery_classes &apery, int64_t lo, int64_t hi,
                                    const member_bits *only, int64_t slack, const score_rule &rule, at_conductor &judged) {
  int64_t failed = -1;
  // The gaps in [least, greatest], both of them gaps.
  auto within = [&](auto &&self, int64_t least, int64_t greatest) -> bool {
    if (least == greatest) {
      judged = judge_conductor<bound, F>(r, apery, least + 1, slack, rule);
      if (judged == at_conductor::clear) return false;
      failed = least;
      return true;
    }
    if (judge_conductors<bound, F>(r, apery, least + 1, greatest + 1, slack, rule) == at_conductor::clear)
      return false;
    // Halves at their own gaps, the upper one first.
    const int64_t mid = (least + greatest) / 2;
    int64_t up_least = -1, down_greatest = -1;
    gaps_from_top(r.T, mid + 1, greatest, only, [&](int64_t y) { up_least = y; return false; });
    gaps_from_top(r.T, least, mid, only, [&](int64_t y) { down_greatest = y; return true; });
    if (up_least >= 0 && self(self, up_least, greatest)) return true;
    return down_greatest >= 0 && self(self, least, down_greatest);
  };
  gap_ranges_from_top(r.T, lo, hi, only, [&](int64_t least, int64_t greatest) { return within(within, least, greatest); });
  return failed;
}

// Judges the conductors up + 1 for up from the top down, a range of them at
// once where that holds for all (B5), by the counts of T's elements alone
// (C6.1, C7): B3's chain alone and count over every J. A conductor not
// clear by them may be clear class by class (the marks of doubt it gives
// cover more conductors than they need to, and cost a fifth less at
// 177 25 1 than judging class by class).
template <ind_t bound, chain_fault F>
class judged_downwards {
 public:
  judged_downwards(const chain_root &r, apery_classes &apery, int64_t lowest, int64_t slack, const score_rule &rule)
      : r_(r), apery_(apery), lowest_(lowest), slack_(slack), rule_(rule), range_lo_(INT64_MAX) {}

  at_conductor at(int64_t up) {
    if (up < range_lo_) {
      range_lo_ = (up & ~(range_width - 1)) > lowest_ ? up & ~(range_width - 1) : lowest_;
      range_clear_ = range_lo_ < up && judge_conductors<bound, F>(r_, apery_, range_lo_ + 1, up + 1, slack_,
                                                                  rule_) == at_conductor::clear;
    }
    return range_clear_ ? at_conductor::clear
                        : judge_conductors<bound, F>(r_, apery_, up + 1, up + 1, slack_, rule_, true);
  }

 private:
  const chain_root &r_;
  apery_classes &apery_;
  const int64_t lowest_, slack_;
  const score_rule rule_;
  int64_t range_lo_;
  bool range_clear_ = false;
};

// R1(j) of C8: r with the generator j >= c_R added as the least of those
// added. T gains j, the split root's conductor is j + 1, and one generator
// less may be added.
static inline void with_least_added(const chain_root &r, int64_t j, chain_root &o) {
  o.T = r.T;
  o.T.close_under(ind_t(j));
  o.T.count();
  o.m = r.m;
  o.lp = r.lp + 1;
  o.slack = r.slack - 1;
  o.c = j + 1;
  o.left = o.T.below(o.c);
  o.g = o.c - o.left;
}

// The conductor from which on the chain of r holds no line: the walk needs
// expand no node of the chain whose conductor is at least this (B6).
//
// Descendants are taken by their conductor c', from the top down, to the
// first that may hold a child with score at most the threshold (B1). When that one
// was counted with generators added, the descendants are split by the least
// added generator j (C8): the chain alone (nothing added), and for each j
// the descendants with j added, bound from a root whose T holds j (one
// generator less to add), each far tighter than the count over every j at
// once. A node
// of the chain at conductor c has only descendants with j >= c, so the chain
// is clear from the chain alone's answer and one above the highest j whose
// part may hold a line. Those parts are judged only at the conductors where
// the count over every j failed: elsewhere it holds for every part.
template <ind_t bound, chain_fault F = chain_fault::none>
static inline int64_t chain_clear_from(const chain_root &r, const score_rule &rule) {
  const int64_t top = 2 * (int64_t(bound) - 1);
  const int64_t slack = F == chain_fault::jumps ? 0 : r.slack;
  if (slack < 0) return r.c;  // every node of the chain is cut (C2)
  apery_classes apery(r);
  at_conductor first = at_conductor::clear;
  int64_t y = first_failure<bound, F>(r, apery, r.c, top - 1, nullptr, slack, rule, first);
  // B4: with no descendant above it in doubt, the root itself, nothing
  // added: e_R = lp + N_0(c_R) (C3).
  auto root_alone = [&] {
    int64_t E = r.lp + (r.m - r.T.in(r.c, r.c + r.m));
    return least_child_score(E, r.left, r.c, r.m, rule) <= rule.threshold ? r.c + 1 : r.c;
  };
  if (y < 0) return root_alone();
  if (first == at_conductor::fails_alone) return y + 2;  // B2
  const int64_t failed_at = y + 1;                        // f
  // B3: from failed_at down, at each gap j: the conductor j + 1 judged once,
  // for the chain alone (nothing added; it held at failed_at) and, where
  // that holds, for the count over every added generator, which marks the
  // conductors in doubt; then the part with j as least added generator, at
  // the conductors in doubt above it (a descendant with j added has its
  // largest gap above j). The first that fails, from the top, settles the
  // answer, so a chain with no hope costs little. (The chain alone and the
  // count were judged apart before, which judged each conductor's case with
  // nothing added twice: 177 40 1 1% more time.)
  member_bits doubt = {};  // the marked conductors: bit y for conductor y + 1
  doubt.w[y >> 6] |= uint64_t(1) << (y & 63);
  judged_downwards<bound, F> judged_at(r, apery, r.c, slack, rule);
  for (int64_t j = failed_at - 2; j >= r.c; j--) {
    if (r.T.has(ind_t(j))) continue;  // j in T is no generator, and j + 1 no conductor
    const at_conductor at = judged_at.at(j);
    if (at == at_conductor::fails_alone && F != chain_fault::alone) return j + 2;
    if (at == at_conductor::fails_added) doubt.w[j >> 6] |= uint64_t(1) << (j & 63);
    chain_root o;
    with_least_added(r, j, o);
    apery_classes sub(o);
    at_conductor judged;
    if (first_failure<bound, F>(o, sub, j + 1, failed_at - 1, &doubt, o.slack, rule, judged) >= 0)
      return j + 1;
  }
  return root_alone();
}
