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
#error "GENUS_BOUND must be defined by the build (177, 80 or 100)"
#endif

typedef uint_fast64_t ind_t;

// GCC vector extension: lane-wise ==, !=, & and wrapping - come for free.
typedef uint8_t epi8 __attribute__((vector_size(16)));

constexpr ind_t genus_bound = GENUS_BOUND;
constexpr ind_t dec_size = 16 * ((3 * (genus_bound - 1) + 15) / 16);
constexpr ind_t block_count = dec_size / 16;

// Largest multiplicity for which every kernel read of a record whose children
// are built (conductor at most 2 * (genus_bound - 1)) stays inside decs.
constexpr ind_t max_multiplicity = [] {
  constexpr ind_t room = dec_size - 2 * (genus_bound - 1);
  constexpr ind_t by_decomposition = room / 2;
  constexpr ind_t by_iteration = room - 16;
  return by_decomposition < by_iteration ? by_decomposition : by_iteration;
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

// One step of the straight-line update: block i loses 1 in every lane whose
// integer minus gen is an element of the parent.
template <ind_t i>
static inline void update_block(monoid &__restrict__ dst, const monoid &__restrict__ src, ind_t gen) {
  if constexpr (i < block_count)
    dst.blocks[i] -= (epi8)(load_unaligned_epi8(src.decs + (16 * i - gen)) != zero) & block1;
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
    case 0: update_block<1>(dst, src, gen); [[fallthrough]];
    case 1: update_block<2>(dst, src, gen); [[fallthrough]];
    case 2: update_block<3>(dst, src, gen); [[fallthrough]];
    case 3: update_block<4>(dst, src, gen); [[fallthrough]];
    case 4: update_block<5>(dst, src, gen); [[fallthrough]];
    case 5: update_block<6>(dst, src, gen); [[fallthrough]];
    case 6: update_block<7>(dst, src, gen); [[fallthrough]];
    case 7: update_block<8>(dst, src, gen); [[fallthrough]];
    case 8: update_block<9>(dst, src, gen); [[fallthrough]];
    case 9: update_block<10>(dst, src, gen); [[fallthrough]];
    case 10: update_block<11>(dst, src, gen); [[fallthrough]];
    case 11: update_block<12>(dst, src, gen); [[fallthrough]];
    case 12: update_block<13>(dst, src, gen); [[fallthrough]];
    case 13: update_block<14>(dst, src, gen); [[fallthrough]];
    case 14: update_block<15>(dst, src, gen); [[fallthrough]];
    case 15: update_block<16>(dst, src, gen); [[fallthrough]];
    case 16: update_block<17>(dst, src, gen); [[fallthrough]];
    case 17: update_block<18>(dst, src, gen); [[fallthrough]];
    case 18: update_block<19>(dst, src, gen); [[fallthrough]];
    case 19: update_block<20>(dst, src, gen); [[fallthrough]];
    case 20: update_block<21>(dst, src, gen); [[fallthrough]];
    case 21: update_block<22>(dst, src, gen); [[fallthrough]];
    case 22: update_block<23>(dst, src, gen); [[fallthrough]];
    case 23: update_block<24>(dst, src, gen); [[fallthrough]];
    case 24: update_block<25>(dst, src, gen); [[fallthrough]];
    case 25: update_block<26>(dst, src, gen); [[fallthrough]];
    case 26: update_block<27>(dst, src, gen); [[fallthrough]];
    case 27: update_block<28>(dst, src, gen); [[fallthrough]];
    case 28: update_block<29>(dst, src, gen); [[fallthrough]];
    case 29: update_block<30>(dst, src, gen); [[fallthrough]];
    case 30: update_block<31>(dst, src, gen); [[fallthrough]];
    case 31: update_block<32>(dst, src, gen);
  }
  static_assert(block_count <= 33, "the update sequence has 32 steps");

  assert(dst.decs[dst.conductor-1] == 0);
}

// The two parts of a child's array, each a straight sequence entered by one
// jump: the copy of blocks 0 to n - 1, and the update of the n blocks above
// gen's block (parent block minus one wherever the parent's entry 16 * i - gen
// on, read from `shifted`, is non-zero). With AVX2 they move two blocks at a
// time; this is the one place where the kernels depend on the target.
// Steps beyond the array of the build are compiled out.
#define TREEWALK_STEPS(STEP) \
  STEP(32) STEP(31) STEP(30) STEP(29) STEP(28) STEP(27) STEP(26) STEP(25) STEP(24) STEP(23) \
  STEP(22) STEP(21) STEP(20) STEP(19) STEP(18) STEP(17) STEP(16) STEP(15) STEP(14) STEP(13) \
  STEP(12) STEP(11) STEP(10) STEP(9) STEP(8) STEP(7) STEP(6) STEP(5) STEP(4) STEP(3) STEP(2) STEP(1)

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
  update_blocks(dst.decs + 16 * (start_block + 1), src.decs + 16 * (start_block + 1),
                src.decs + 16 * (start_block + 1) - gen, nblocks - start_block - 1);
}
