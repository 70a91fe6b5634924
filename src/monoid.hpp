// Semigroup kernel: a numerical semigroup held as the decomposition numbers of
// its integers, one byte each, worked on sixteen at a time.
#pragma once

#include <array>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

#include <emmintrin.h>
#include <immintrin.h>
#include <tmmintrin.h>

#ifndef GENUS_BOUND
#error "GENUS_BOUND must be defined by the build (177, 80, 100, or another from 4 to 255)"
#endif

typedef uint_fast64_t ind_t;

// GCC vector extension: lane-wise ==, !=, & and wrapping - come for free.
typedef uint8_t epi8 __attribute__((vector_size(16)));

constexpr ind_t genus_bound = GENUS_BOUND;
constexpr ind_t dec_size = 16 * ((3 * (genus_bound - 1) + 15) / 16);
constexpr ind_t block_count = dec_size / 16;
// A count below the conductor is at most left, itself at most the genus: one
// byte holds every count the walk reads up to genus 255 (docs/kernel.md).
static_assert(genus_bound >= 4 && genus_bound <= 255, "counts are one byte each");
static_assert(block_count <= 48, "the straight-line sequences have 48 steps");

// Largest multiplicity for which every kernel read of a record whose children
// are built (conductor at most 2 * (genus_bound - 1)) stays inside decs, and
// whose classes modulo min fit one 128-bit mask.
constexpr ind_t max_multiplicity = [] {
  constexpr ind_t room = dec_size - 2 * (genus_bound - 1);
  constexpr ind_t by_decomposition = room / 2;
  constexpr ind_t by_iteration = room - 16;
  constexpr ind_t by_size = by_decomposition < by_iteration ? by_decomposition : by_iteration;
  return by_size < 128 ? by_size : 128;
}();

typedef uint8_t dec_numbers[dec_size];
typedef epi8 dec_blocks[block_count];

struct monoid {
  union {
    dec_numbers decs;
    dec_blocks blocks;
  };
  ind_t conductor, min, genus, left_primitive, left, e, wilf;
};
static_assert(alignof(monoid) == 16, "blocks are accessed with aligned loads");

constexpr epi8 zero = {};
constexpr epi8 block1 = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
constexpr uint8_t m1 = -1;

template <size_t... i>
constexpr std::array<epi8, 16> lane_table(epi8 (*row)(int), std::index_sequence<i...>) {
  return {row(i)...};
}
template <size_t... j>
constexpr epi8 shift_row(int i, std::index_sequence<j...>) {
  return epi8{uint8_t(int(j) >= i ? int(j) - i : m1)...};
}
template <size_t... j>
constexpr epi8 mask_row(int i, std::index_sequence<j...>) {
  return epi8{uint8_t(int(j) >= i ? m1 : 0)...};
}

// shift16[i]: shuffle pattern that slides a block i lanes upward.
constexpr std::array<epi8, 16> shift16 = lane_table(
    [](int i) { return shift_row(i, std::make_index_sequence<16>()); }, std::make_index_sequence<16>());
// mask16[i]: keeps lanes i to 15.
constexpr std::array<epi8, 16> mask16 = lane_table(
    [](int i) { return mask_row(i, std::make_index_sequence<16>()); }, std::make_index_sequence<16>());

static inline epi8 load_unaligned_epi8(const uint8_t *t) {
  return (epi8)_mm_loadu_si128((const __m128i *)t);
}

static inline epi8 shuffle_epi8(epi8 b, epi8 sh) {
  return (epi8)_mm_shuffle_epi8((__m128i)b, (__m128i)sh);
}

static inline int movemask_epi8(epi8 b) { return _mm_movemask_epi8((__m128i)b); }

static inline epi8 min_epu8(epi8 a, epi8 b) { return (epi8)_mm_min_epu8((__m128i)a, (__m128i)b); }

// Lanes equal to 1: the minimal generators among sixteen integers.
static inline unsigned int ones_mask(epi8 b) { return movemask_epi8((epi8)(b == block1)); }

// rho, the distance from the conductor up to the next multiple of the
// multiplicity: the result line shows it and the filter tests against it.
struct ceiling_quotient {
  int32_t q;      // ceil(conductor / min), through single precision as the line format does
  uint32_t rho;   // min * q - conductor
};

static inline ceiling_quotient ceiling_of(const monoid &m) {
  int32_t q = std::ceil(float(m.conductor) / float(m.min));
  uint32_t rho = uint32_t(m.min) * uint32_t(q) - uint32_t(m.conductor);
  return {q, rho};
}

void init_full_N(monoid &m);
void init_ordinary(monoid &O, int m);
// O_m without its generator m + k (1 <= k <= m - 1): where a walk starts.
monoid start_semigroup(int m, int k);
void output(const monoid &m, std::fstream &f);
// The result line without its end of line, for any stream.
void result_line(const monoid &m, std::ostream &f);
// The same as a string.
std::string line_text(const monoid &m);
void print_monoid(const monoid &m);
void print_monoid_gen(const monoid &m);
void print_epi8(epi8 bl);

// A descendant of `ancestor` in the tree, named by the generators removed on
// the way down: its gaps from the ancestor's conductor on, increasing (each
// child removes a generator above every gap before it).
std::vector<ind_t> gaps_below(const monoid &ancestor, const monoid &descendant);
// The descendant of node that removes gaps, in order, built in place; false
// when one is no child's generator at its turn or would pass the genus bound.
bool remove_gaps(monoid &node, const std::vector<ind_t> &gaps);

// Selects what a generator_iter enumerates.
struct CHILDREN {};

template <class T> class generator_iter;

// The minimal generators from the conductor on, in increasing order: one
// compare and one move-mask per block, a bit scan per generator.
template <> class generator_iter<CHILDREN> {
 public:
  const monoid &m;
  unsigned int mask;
  ind_t iblock, gen, bound;

  explicit generator_iter(const monoid &mon)
      : m(mon), bound((mon.conductor + mon.min + 15) >> 4) {
    iblock = mon.conductor >> 4;
    mask = ones_mask(mask16[mon.conductor & 15] & mon.blocks[iblock]);
    gen = (mon.conductor & ~ind_t(15)) - 1;
  }

  bool move_next() {
    while (!mask) {
      iblock++;
      if (iblock > bound) return false;
      gen = (iblock << 4) - 1;
      mask = ones_mask(m.blocks[iblock]);
    }
    uint8_t shift = __builtin_ctz(mask) + 1;
    gen += shift;
    mask >>= shift;
    return true;
  }

  ind_t get_gen() const { return gen; }
};

static inline void copy_blocks(dec_blocks &dst, const dec_blocks &src) {
  for (ind_t i = 0; i < block_count; i++) dst[i] = src[i];
}

// The blocks that hold what a record of this conductor and multiplicity
// reads of itself: its generators' blocks up to conductor + min and the one
// after (generator_iter), and the entries gen + min of its generators.
static constexpr ind_t own_blocks(ind_t conductor, ind_t min) {
  ind_t by_iteration = ((conductor + min + 15) >> 4) + 1, by_children = (conductor + 2 * min + 15) >> 4;
  ind_t n = by_iteration > by_children ? by_iteration : by_children;
  return n < block_count ? n : block_count;
}

// A count below wrap_from(min) is at most 255 in every semigroup of
// multiplicity min (its pairs (a, x - a) with a <= x / 2 an element, none of
// 1..min-1); above, a count may pass 255 and its byte wrap. An update never
// asks a byte whether an integer from the parent's conductor on is an
// element (every such integer is one), and below the conductor a count is at
// most left: so every entry is its true count modulo 256 (docs/kernel.md).
static constexpr ind_t wrap_from(ind_t min) { return 508 + 2 * min; }

// Whether a child built as far as its deepest descendant reads (conductor
// at most 2 * (genus_bound - 1)) may read its parent from wrap_from(min) on:
// from genus bound 247 on. Below, no expansion needs to ask.
constexpr bool expansions_may_read_wrapped = [] {
  for (ind_t m = 2; m <= max_multiplicity; m++)
    if (16 * own_blocks(2 * (genus_bound - 1), m) > (m + 1) + wrap_from(m)) return true;
  return false;
}();

// One step of the straight-line update: block i loses 1 in every lane whose
// integer minus gen is an element of the parent.
template <ind_t i>
static inline void update_block(monoid &__restrict__ dst, const monoid &__restrict__ src, ind_t gen) {
  if constexpr (i < block_count) {
    if (16 * i >= gen + src.conductor)
      dst.blocks[i] -= block1;  // every lane minus gen is at least the conductor
    else
      dst.blocks[i] -= (epi8)(load_unaligned_epi8(src.decs + (16 * i - gen)) != zero) & block1;
  }
}

// The seven counters of the child src minus gen, in constant time. delta is
// 0 when gen + min becomes a generator (its only pairs were (0, gen + min)
// and (min, gen)), else -1 for the loss of gen.
static inline void child_counters(monoid &__restrict__ dst, const monoid &__restrict__ src,
                                  ind_t gen, ind_t pos) {
  ind_t t, k;
  int delta;
  t = gen + 1;
  dst.conductor = t;
  dst.genus = src.genus + 1;
  dst.min = src.min;
  delta = src.decs[gen + src.min] == 2 ? 0 : -1;
  dst.e = src.e + delta;
  k = gen - src.conductor;
  dst.left = src.left + k;
  dst.left_primitive = src.left_primitive + pos;
  dst.wilf = src.wilf + (src.e - 1) * k - 1 + delta * dst.left;
}

// The straight-line sequences: every step for the blocks of the largest
// build, those beyond this build's array compiled out.
#define TREEWALK_STEPS(STEP) \
  STEP(48) STEP(47) STEP(46) STEP(45) STEP(44) STEP(43) STEP(42) STEP(41) STEP(40) STEP(39) \
  STEP(38) STEP(37) STEP(36) STEP(35) STEP(34) STEP(33) STEP(32) STEP(31) STEP(30) STEP(29) \
  STEP(28) STEP(27) STEP(26) STEP(25) STEP(24) STEP(23) STEP(22) STEP(21) STEP(20) STEP(19) \
  STEP(18) STEP(17) STEP(16) STEP(15) STEP(14) STEP(13) STEP(12) STEP(11) STEP(10) STEP(9) \
  STEP(8) STEP(7) STEP(6) STEP(5) STEP(4) STEP(3) STEP(2) STEP(1)
#define TREEWALK_UPDATE_FROM(n) \
  case n - 1: update_block<n>(dst, src, gen); [[fallthrough]];
#define TREEWALK_STEPS_UP(STEP) \
  STEP(1) STEP(2) STEP(3) STEP(4) STEP(5) STEP(6) STEP(7) STEP(8) STEP(9) STEP(10) STEP(11) STEP(12) \
  STEP(13) STEP(14) STEP(15) STEP(16) STEP(17) STEP(18) STEP(19) STEP(20) STEP(21) STEP(22) STEP(23) \
  STEP(24) STEP(25) STEP(26) STEP(27) STEP(28) STEP(29) STEP(30) STEP(31) STEP(32) STEP(33) STEP(34) \
  STEP(35) STEP(36) STEP(37) STEP(38) STEP(39) STEP(40) STEP(41) STEP(42) STEP(43) STEP(44) STEP(45) \
  STEP(46) STEP(47)

static inline void remove_generator(monoid &__restrict__ dst, const monoid &__restrict__ src,
                                    ind_t gen, ind_t pos) {
  ind_t start_block, decal;
  epi8 block;

  assert(src.decs[gen] == 1);
  child_counters(dst, src, gen, pos);
  assert(dst.e==((gen==src.min)?src.e+1:((src.decs[gen+src.min]==2)?src.e:src.e-1)));

  copy_blocks(dst.blocks, src.blocks);
  start_block = gen >> 4;
  decal = gen & 15;
  block = shuffle_epi8(src.blocks[0], shift16[decal]);
  dst.blocks[start_block] -= (epi8)(block != zero) & block1;

  // Entered once at the block after gen's, then straight through to the last
  // block: no loop control per block. Block i reads the parent from entry
  // 16 * i - gen on.
  switch (start_block) {
    TREEWALK_STEPS_UP(TREEWALK_UPDATE_FROM)
    default: break;
  }

  assert(dst.decs[dst.conductor-1] == 0);
}
#undef TREEWALK_STEPS_UP
#undef TREEWALK_UPDATE_FROM

// The two parts of a child's array, each a straight sequence entered by one
// jump: the copy of blocks 0 to n - 1, and the update of the n blocks above
// gen's block (parent block minus one wherever the parent's entry 16 * i - gen
// on, read from `shifted`, is non-zero). With AVX2 they move two blocks at a
// time; this is the one place where the kernels depend on the target.
// Steps beyond the array of the build are compiled out.

#if defined(__AVX2__)
static inline __m256i load_pair(const uint8_t *p) { return _mm256_loadu_si256((const __m256i *)p); }
static inline void store_pair(uint8_t *p, __m256i v) { _mm256_storeu_si256((__m256i *)p, v); }

// Blocks j - 1 and j - 2 counted from the top of a run of n; a no-op where the
// build's array has no such blocks.
template <ind_t j>
static inline void copy_pair(uint8_t *__restrict__ d, const uint8_t *__restrict__ s) {
  if constexpr (2 * j <= block_count) store_pair(d + 32 * (j - 1), load_pair(s + 32 * (j - 1)));
}
template <ind_t j>
static inline void update_pair(uint8_t *__restrict__ d, const uint8_t *__restrict__ s,
                               const uint8_t *shifted) {
  if constexpr (2 * j <= block_count)
    store_pair(d + 32 * (j - 1),
               _mm256_sub_epi8(load_pair(s + 32 * (j - 1)),
                               _mm256_min_epu8(load_pair(shifted + 32 * (j - 1)), _mm256_set1_epi8(1))));
}

static inline void copy_low_blocks(uint8_t *__restrict__ d, const uint8_t *__restrict__ s, ind_t n) {
  if (n & 1) ((epi8 *)d)[n - 1] = ((const epi8 *)s)[n - 1];
  switch (n >> 1) {
#define STEP(j) case j: copy_pair<j>(d, s); [[fallthrough]];
    TREEWALK_STEPS(STEP)
#undef STEP
    default: break;
  }
}

static inline void update_blocks(uint8_t *__restrict__ d, const uint8_t *__restrict__ s,
                                 const uint8_t *shifted, ind_t n) {
  if (n & 1)
    ((epi8 *)d)[n - 1] =
        ((const epi8 *)s)[n - 1] - min_epu8(load_unaligned_epi8(shifted + 16 * (n - 1)), block1);
  switch (n >> 1) {
#define STEP(j) case j: update_pair<j>(d, s, shifted); [[fallthrough]];
    TREEWALK_STEPS(STEP)
#undef STEP
    default: break;
  }
}
#else
template <ind_t j>
static inline void copy_one(uint8_t *__restrict__ d, const uint8_t *__restrict__ s) {
  if constexpr (j <= block_count) ((epi8 *)d)[j - 1] = ((const epi8 *)s)[j - 1];
}
template <ind_t j>
static inline void update_one(uint8_t *__restrict__ d, const uint8_t *__restrict__ s,
                              const uint8_t *shifted) {
  if constexpr (j <= block_count)
    ((epi8 *)d)[j - 1] =
        ((const epi8 *)s)[j - 1] - min_epu8(load_unaligned_epi8(shifted + 16 * (j - 1)), block1);
}

static inline void copy_low_blocks(uint8_t *__restrict__ d, const uint8_t *__restrict__ s, ind_t n) {
  switch (n) {
#define STEP(j) case j: copy_one<j>(d, s); [[fallthrough]];
    TREEWALK_STEPS(STEP)
#undef STEP
    default: break;
  }
}

static inline void update_blocks(uint8_t *__restrict__ d, const uint8_t *__restrict__ s,
                                 const uint8_t *shifted, ind_t n) {
  switch (n) {
#define STEP(j) case j: update_one<j>(d, s, shifted); [[fallthrough]];
    TREEWALK_STEPS(STEP)
#undef STEP
    default: break;
  }
}
#endif
#undef TREEWALK_STEPS

struct ones_array {
  uint8_t bytes[dec_size];
};
constexpr ones_array row_of_ones = [] {
  ones_array r{};
  for (uint8_t &b : r.bytes) b = 1;
  return r;
}();

// The child src minus gen with its array written once and only up to block
// nblocks - 1: below gen's block a copy, from it on the parent minus one
// wherever the integer minus gen is an element. Reads only src's entries
// below 16 * nblocks; gen's block must lie below nblocks.
static inline void build_child(monoid &__restrict__ dst, const monoid &__restrict__ src,
                               ind_t gen, ind_t pos, ind_t nblocks) {
  child_counters(dst, src, gen, pos);
  ind_t start_block = gen >> 4;
  copy_low_blocks(dst.decs, src.decs, start_block);
  dst.blocks[start_block] =
      src.blocks[start_block] - min_epu8(shuffle_epi8(src.blocks[0], shift16[gen & 15]), block1);
#ifdef TREEWALK_POISON_UNREAD
  // Tests: entries the caller says are never read hold generators.
  for (ind_t i = nblocks; i < block_count; i++) dst.blocks[i] = block1;
#endif
  const ind_t first = start_block + 1, n = nblocks - first;
  ind_t low = n;
  if (expansions_may_read_wrapped && 16 * nblocks > gen + wrap_from(src.min)) {
    // Rare (shallow records of the largest builds): the reads would pass
    // wrap_from. From the first block whose every integer minus gen is at
    // least the parent's conductor, the members come from a row of ones.
    const ind_t high = (gen + src.conductor + 15) >> 4;
    low = high <= first ? 0 : high - first < n ? high - first : n;
    update_blocks(dst.decs + 16 * (first + low), src.decs + 16 * (first + low), row_of_ones.bytes, n - low);
  }
  update_blocks(dst.decs + 16 * first, src.decs + 16 * first, src.decs + 16 * first - gen, low);
}
