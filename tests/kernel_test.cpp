// The kernel held against worked examples, against its scalar twins and
// against decomposition numbers counted pair by pair from the set of elements.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "filter.hpp"
#include "monoid.hpp"
#include "monoid_scalar.hpp"
#include "naive_semigroup.hpp"

namespace {

// The counters are unsigned, so this bit pattern is how a wilf of -1 is stored. The tables below
// count down from it: all_ones64 - 6 stands for -7.
constexpr ind_t all_ones64 = std::numeric_limits<ind_t>::max();

// For each x below dec_size, the pairs a <= b of elements with a + b = x,
// kept to 8 bits as the record keeps them.
std::vector<uint8_t> counted_decs(const naive_semigroup &s) {
  // Membership is tabulated once as 0 or 1, so the pair loop can use plain byte lookups and add up
  // the AND of two entries.
  std::vector<uint8_t> in(dec_size), d(dec_size);
  for (ind_t x = 0; x < dec_size; x++) in[x] = s.contains(int64_t(x));
  for (ind_t x = 0; x < dec_size; x++) {
    unsigned n = 0;
    // Stopping at x / 2 inclusive counts each unordered pair once, and the pair (x/2, x/2) of an
    // even x once as well. In {0, 3, 5, 6, 7, ...}, x = 6 has (0,6) and (3,3), so n is 2.
    for (ind_t a = 0; a <= x / 2; a++) n += in[a] & in[x - a];
    // The cast reduces the count modulo 256. In the full set of naturals x has x / 2 + 1 pairs, so
    // x = 510 has 256 of them and is stored as 0.
    d[x] = uint8_t(n);
  }
  return d;
}

// The field order matters, because the expected values below are written as bare lists. {5, 3, 3,
// 1, 2, 3, 1} means conductor 5, min 3, genus 3, left_primitive 1, left 2, e 3, wilf 1; moving a
// field would change the meaning of every such list.
struct counters {
  ind_t conductor, min, genus, left_primitive, left, e, wilf;
  bool operator==(const counters &o) const {
    return conductor == o.conductor && min == o.min && genus == o.genus &&
           left_primitive == o.left_primitive && left == o.left && e == o.e && wilf == o.wilf;
  }
};

// GoogleTest finds this printer by argument-dependent lookup, so it must stay in the namespace of
// counters. PrintToString in the two record comparisons goes through it.
void PrintTo(const counters &c, std::ostream *os) {
  *os << "{conductor " << c.conductor << ", min " << c.min << ", genus " << c.genus
      << ", left_primitive " << c.left_primitive << ", left " << c.left << ", e " << c.e
      << ", wilf " << c.wilf << "}";
}

counters counters_of(const monoid &m) {
  return {m.conductor, m.min, m.genus, m.left_primitive, m.left, m.e, m.wilf};
}

// The same seven values taken from the set's definition rather than from the record. The casts
// bring them to the record's unsigned type, so a negative value would compare equal to its wrapped
// form.
counters counters_of(const naive_semigroup &s) {
  invariants v = invariants_of(s);
  return {ind_t(v.conductor), ind_t(v.min), ind_t(v.genus), ind_t(v.left_primitive),
          ind_t(v.left), ind_t(v.e), ind_t(v.wilf)};
}

// Compares only the first entries of decs but all the counters, so that a record built in part can
// be held against a whole one. The first argument is the one under test; the second is reported as
// the wanted value. It stops at the first difference.
testing::AssertionResult same_record_below(const monoid &a, const monoid &b, ind_t entries) {
  for (ind_t x = 0; x < entries; x++)
    if (a.decs[x] != b.decs[x])
      return testing::AssertionFailure()
             << "decs[" << x << "] is " << int(a.decs[x]) << ", want " << int(b.decs[x]);
  if (!(counters_of(a) == counters_of(b)))
    return testing::AssertionFailure() << testing::PrintToString(counters_of(a)) << ", want "
                                       << testing::PrintToString(counters_of(b));
  return testing::AssertionSuccess();
}

testing::AssertionResult same_record(const monoid &a, const monoid &b) { return same_record_below(a, b, dec_size); }

// Against the counts from the set, modulo 256 as the bytes keep them: every
// entry, since no update reads a byte whose count may have wrapped.
testing::AssertionResult matches_set(const monoid &r, const naive_semigroup &s) {
  // The expected bytes are counted afresh from the set at each call, with work quadratic in
  // dec_size. Nothing computed by the kernel enters them, so an error carried down a chain of
  // children still shows.
  std::vector<uint8_t> want = counted_decs(s);
  for (ind_t x = 0; x < dec_size; x++)
    if (r.decs[x] != want[x])
      return testing::AssertionFailure()
             << "decs[" << x << "] is " << int(r.decs[x]) << ", counted " << int(want[x]);
  if (!(counters_of(r) == counters_of(s)))
    return testing::AssertionFailure() << testing::PrintToString(counters_of(r)) << ", counted "
                                       << testing::PrintToString(counters_of(s));
  return testing::AssertionSuccess();
}

// A record beside the set it stands for.
struct node {
  // The two members are always advanced together but by separate code: rec by the kernel, set by
  // the naive class. Changing one without the other makes matches_set fail.
  monoid rec;
  naive_semigroup set;
};

node ordinary(int m) {
  node n;
  init_ordinary(n.rec, m);
  n.set = naive_semigroup::ordinary(m);
  return n;
}

// The generators of s from its conductor on, from their definition.
std::vector<ind_t> children_gens(const naive_semigroup &s) {
  std::vector<ind_t> g;
  for (int64_t x : s.generators())
    if (x >= s.conductor()) g.push_back(ind_t(x));
  return g;
}

// The index of gen among the generators from the conductor on, which is the pos argument that
// remove_generator takes. In the ordinary semigroup of 3 these are 3, 4, 5, so 4 has position 1.
ind_t pos_of(const naive_semigroup &s, ind_t gen) {
  ind_t pos = 0;
  for (ind_t g : children_gens(s)) pos += g < gen;
  return pos;
}

// Counted on the record, which every check of the child then holds against the set.
ind_t pos_in(const monoid &r, ind_t gen) {
  // From the conductor on every x is an element and has the pair (0, x), so an entry of 1 means
  // there is no other pair and x is a generator. For the ordinary semigroup of 9 and gen 16, the
  // entries 9 to 15 give position 7.
  ind_t pos = 0;
  for (ind_t x = r.conductor; x < gen; x++) pos += r.decs[x] == 1;
  return pos;
}

// gen must be a generator of p at or above its conductor and not its multiplicity, or the checks
// inside remove_generator abort the program.
node child(const node &p, ind_t gen) {
  node c;
  remove_generator(c.rec, p.rec, gen, pos_in(p.rec, gen));
  c.set = p.set.without(int64_t(gen));
  return c;
}

// Removing a generator moves the conductor to just above it, so gens must be in ascending order,
// each one still a generator when its turn comes. From 3, the list {4, 7} works because after 4
// the conductor is 5 and 7 is still a generator.
node descendant(int m, const std::vector<ind_t> &gens) {
  node n = ordinary(m);
  for (ind_t g : gens) n = child(n, g);
  return n;
}

// Both ends are removed. range_removed(40, 49, 69) leaves 0, then 40 to 48, then everything from
// 70 on.
node range_removed(int m, ind_t from, ind_t to) {
  std::vector<ind_t> gens;
  for (ind_t g = from; g <= to; g++) gens.push_back(g);
  return descendant(m, gens);
}

// {0, 3, 5, 6, 7, ...}
node example() { return descendant(3, {4}); }

// The iterator starts before its first generator, so move_next has to succeed before get_gen is
// read. The scalar version below follows the same protocol, which makes the two lists directly
// comparable.
std::vector<ind_t> vector_gens(const monoid &m) {
  std::vector<ind_t> g;
  generator_iter<CHILDREN> it(m);
  while (it.move_next()) g.push_back(it.get_gen());
  return g;
}

std::vector<ind_t> scalar_gens(const monoid &m) {
  std::vector<ind_t> g;
  scalar::generator_iter it(m);
  while (it.move_next()) g.push_back(it.get_gen());
  return g;
}

// The braces pick the iterator-range constructor of the vector, since pointers do not convert to
// int. Widening the bytes to int lets them be compared with plain lists of numbers.
std::vector<int> decs_prefix(const monoid &m, size_t n) { return {m.decs, m.decs + n}; }

std::vector<uint8_t> lanes(epi8 b) {
  std::vector<uint8_t> l(16);
  for (int j = 0; j < 16; j++) l[j] = b[j];
  return l;
}

// Expects at least 16 entries; entry j goes to lane j, so lanes(block_of(l)) gives back a list of
// 16 unchanged.
epi8 block_of(const std::vector<uint8_t> &l) {
  epi8 b = zero;
  for (int j = 0; j < 16; j++) b[j] = l[j];
  return b;
}

// ---------------------------------------------------------------- record

TEST(Record, BlocksAndDecsNameTheSameBytes) {
  // Bytes are written through one name and read through the other, then the other way round. The
  // pattern ties byte x to block x / 16, lane x % 16, so a different lane order or a gap between
  // blocks would show.
  monoid r;
  for (ind_t i = 0; i < block_count; i++)
    for (int j = 0; j < 16; j++) r.blocks[i][j] = uint8_t(7 * i + 3 * j + 1);
  for (ind_t x = 0; x < dec_size; x++) ASSERT_EQ(r.decs[x], uint8_t(7 * (x / 16) + 3 * (x % 16) + 1)) << x;
  for (ind_t x = 0; x < dec_size; x++) r.decs[x] = uint8_t(x * 5 + 2);
  for (ind_t i = 0; i < block_count; i++)
    for (int j = 0; j < 16; j++) ASSERT_EQ(r.blocks[i][j], uint8_t((16 * i + j) * 5 + 2)) << i << ' ' << j;
}

bool aligned16(const void *p) { return reinterpret_cast<uintptr_t>(p) % 16 == 0; }

TEST(Record, StaysAlignedInArraysAndOnTheStack) {
  EXPECT_EQ(sizeof(monoid) % 16, 0u);
  // The leading char would leave m at offset 1 if the type did not carry its own alignment. The
  // array, where a size that is no multiple of 16 would shift the later elements, and the heap
  // vector test the other two ways records are stored.
  struct {
    char before;
    monoid m;
  } after_a_byte;
  monoid array[5];
  std::vector<monoid> heap(3);
  EXPECT_TRUE(aligned16(&after_a_byte.m));
  for (const monoid &m : array) EXPECT_TRUE(aligned16(&m.blocks[block_count - 1]));
  for (const monoid &m : heap) EXPECT_TRUE(aligned16(&m));
}

TEST(Record, ExampleHoldsItsInvariants) {
  node n = example();
  const monoid &r = n.rec;
  // Entry 12 is 4 because of the pairs (0,12), (3,9), (5,7) and (6,6). Entry 4 is 0 because 4 is
  // not in the set.
  EXPECT_EQ(decs_prefix(r, 13), (std::vector<int>{1, 0, 0, 1, 0, 1, 2, 1, 2, 2, 3, 3, 4}));
  EXPECT_EQ(counters_of(r), (counters{5, 3, 3, 1, 2, 3, 1}));
  // left counts the elements below the conductor, here 0 and 3, and genus counts the gaps 1, 2 and
  // 4, so together they make 5. The next line gives wilf as 3 * 2 - 5 = 1.
  EXPECT_EQ(r.conductor, r.left + r.genus);
  EXPECT_EQ(r.wilf, r.e * r.left - r.conductor);
  EXPECT_LE(r.left_primitive, r.e);
  std::vector<ind_t> ones;
  // No generator can lie at conductor + min or above: there x - min is still an element, so x =
  // min + (x - min) has a second pair. The window here is 5 to 7, and 6 = 3 + 3 drops out.
  for (ind_t x = r.conductor; x < r.conductor + r.min; x++)
    if (r.decs[x] == 1) ones.push_back(x);
  EXPECT_EQ(ones, (std::vector<ind_t>{5, 7}));
  EXPECT_TRUE(matches_set(r, n.set));
}

// ---------------------------------------------------------------- block constants

TEST(BlockConstants, Rows) {
  // A shuffle index with its top bit set yields a zero lane, so 255 in a shift16 row marks a lane
  // to clear. Row i holds j - i in lane j from lane i on, and 255 below it.
  const uint8_t X = 255;
  struct row_case {
    const char *name;
    epi8 got;
    std::vector<uint8_t> want;
  } cases[] = {
      {"zero", zero, std::vector<uint8_t>(16, 0)},
      {"block1", block1, std::vector<uint8_t>(16, 1)},
      {"shift16[0]", shift16[0], {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
      {"shift16[1]", shift16[1], {X, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
      {"shift16[15]", shift16[15], {X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, 0}},
      {"mask16[0]", mask16[0], std::vector<uint8_t>(16, X)},
      {"mask16[1]", mask16[1], {0, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X}},
      {"mask16[15]", mask16[15], {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, X}},
  };
  for (const row_case &c : cases) EXPECT_EQ(lanes(c.got), c.want) << c.name;
  EXPECT_EQ(m1, 255);
}

TEST(BlockConstants, ShiftSlidesUpAndMaskKeepsTheTopLanes) {
  epi8 b;
  // The lanes are distinct and none is zero, so a cleared lane cannot be confused with a kept one.
  // With i = 3, lane 5 of the slid block takes b[2] = 103, and lanes 0 to 2 become 0.
  for (int j = 0; j < 16; j++) b[j] = uint8_t(101 + j);
  for (int i = 0; i < 16; i++) {
    std::vector<uint8_t> slid(16), kept(16);
    for (int j = 0; j < 16; j++) {
      slid[j] = j >= i ? b[j - i] : 0;
      kept[j] = j >= i ? b[j] : 0;
    }
    EXPECT_EQ(lanes(shuffle_epi8(b, shift16[i])), slid) << "shift16[" << i << "]";
    EXPECT_EQ(lanes(mask16[i] & b), kept) << "mask16[" << i << "]";
  }
}

TEST(VectorWrappers, ShuffleTakesTheLowFourBitsUnlessTheTopBitIsSet) {
  epi8 b;
  for (int j = 0; j < 16; j++) b[j] = uint8_t(200 + j);
  // The indices mix every combination that matters: 0x11 and 0x7f have the top bit clear and act
  // as 1 and 15, giving 201 and 215, while 0x80, 0x8f and 0xff have it set and give 0 whatever
  // their low bits.
  epi8 sh = block_of({0x80, 0x11, 0x0f, 0x7f, 0xff, 0x20, 5, 5, 0, 0x8f, 1, 2, 3, 0x4e, 0x90, 14});
  EXPECT_EQ(lanes(shuffle_epi8(b, sh)), (std::vector<uint8_t>{0, 201, 215, 215, 0, 200, 205, 205, 200, 0,
                                                               201, 202, 203, 214, 0, 214}));
}

TEST(VectorWrappers, LoadUnalignedReadsSixteenBytesFromAnyOffset) {
  // The last offset, 31, reads bytes 31 to 46, still inside the 48. As the buffer itself is
  // aligned, offsets 0 and 16 are aligned loads and the others are not.
  alignas(16) uint8_t buf[48];
  for (int i = 0; i < 48; i++) buf[i] = uint8_t(3 * i + 1);
  for (int off = 0; off < 32; off++)
    EXPECT_EQ(lanes(load_unaligned_epi8(buf + off)), std::vector<uint8_t>(buf + off, buf + off + 16)) << off;
}

TEST(VectorWrappers, MovemaskTakesTheTopBitOfEachLane) {
  // Only bit 7 counts: 0x7f and 1 leave their bit clear, while 0x80 in lane 3 and 0xc0 in lane 15
  // set bits 3 and 15 of the result.
  struct {
    std::vector<uint8_t> block;
    int want;
  } cases[] = {
      {std::vector<uint8_t>(16, 0), 0},
      {std::vector<uint8_t>(16, 0xff), 0xffff},
      {std::vector<uint8_t>(16, 0x7f), 0},
      {{0, 0, 0, 0x80, 0x7f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0xc0}, (1 << 3) | (1 << 15)},
      {{0xfe, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1},
  };
  for (const auto &c : cases) EXPECT_EQ(movemask_epi8(block_of(c.block)), c.want);
}

// ---------------------------------------------------------------- roots

void fill_garbage(monoid &m, uint8_t byte) { std::memset(static_cast<void *>(&m), byte, sizeof m); }

// Garbage, or another semigroup: nothing of it is left.
std::vector<monoid> prior_contents() {
  // The last entry is a valid record of another semigroup, whose leftovers look plausible, unlike
  // those of the three constant fills.
  std::vector<monoid> p(4);
  fill_garbage(p[0], 0x00);
  fill_garbage(p[1], 0xa5);
  fill_garbage(p[2], 0xff);
  p[3] = descendant(5, {6, 8, 9}).rec;
  return p;
}

TEST(Roots, OrdinaryMatchesItsSetWhateverTheRecordHeld) {
  std::vector<int> ms = {1, 2, 3, 9, 10, 17, int(max_multiplicity), int(dec_size / 2)};
  // The inner loop takes each prior record by copy, since init_ordinary overwrites it. The
  // multiplicities run up to dec_size / 2, beyond which not even the full run of generators m to
  // 2m - 1 fits in the array.
  for (int m : ms)
    for (monoid r : prior_contents()) {
      init_ordinary(r, m);
      EXPECT_TRUE(matches_set(r, naive_semigroup::ordinary(m))) << "m=" << m;
    }
}

TEST(Roots, FullNIsOrdinaryOneAndMatchesItsSet) {
  std::vector<monoid> prior = prior_contents();
  // Each of the three records starts from different contents, so a byte that one of the
  // initialisers leaves unwritten cannot agree by accident of a shared fill.
  monoid &n = prior[1], &o1 = prior[3], &s = prior[2];
  init_full_N(n);
  init_ordinary(o1, 1);
  scalar::init_full_N(s);
  EXPECT_TRUE(same_record(o1, n));
  EXPECT_TRUE(same_record(s, n));
  EXPECT_TRUE(matches_set(n, naive_semigroup::ordinary(1)));
  EXPECT_EQ(counters_of(n), (counters{1, 1, 0, 0, 1, 1, 0}));
}

TEST(Roots, HalfTheArrayAsMultiplicityLeavesOnlyGenerators) {
  // The smallest sum of two non-zero elements is 2 * m = dec_size, just past the array. Every
  // entry from m on therefore has only its pair with 0 and reads 1.
  const int m = int(dec_size / 2);
  monoid r;
  init_ordinary(r, m);
  EXPECT_EQ(r.decs[0], 1);
  for (int i = 1; i < m; i++) ASSERT_EQ(r.decs[i], 0) << i;
  for (int i = m; i < int(dec_size); i++) ASSERT_EQ(r.decs[i], 1) << i;
  EXPECT_EQ(counters_of(r), (counters{ind_t(m), ind_t(m), ind_t(m - 1), 0, 1, ind_t(m), 0}));
}

TEST(Roots, TopEntriesWrapInTheLargestArray) {
  if constexpr (dec_size != 528) {
    GTEST_SKIP() << "the fixture is the 528 entries of the genus-177 array";
  } else {
    // Returns the entries from a given index to the end of the array. For multiplicity 9, entry
    // 526 has the pairs with a = 0 and a = 9 to 263, 256 in all, stored as 0; for multiplicity 10
    // there is one fewer, hence 255.
    auto top = [](const monoid &r, ind_t from) { return std::vector<int>(r.decs + from, r.decs + dec_size); };
    monoid r;
    init_ordinary(r, 2);
    EXPECT_EQ(top(r, 508), (std::vector<int>{254, 254, 255, 255, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7}));
    init_ordinary(r, 9);
    EXPECT_EQ(top(r, 526), (std::vector<int>{0, 0}));
    init_ordinary(r, 10);
    EXPECT_EQ(top(r, 526), (std::vector<int>{255, 255}));
    init_full_N(r);
    EXPECT_EQ(top(r, 508), (std::vector<int>{255, 255, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8}));
  }
}

// ---------------------------------------------------------------- generator iteration

TEST(GeneratorIter, Cases) {
  auto seq = [](ind_t from, ind_t to) {
    std::vector<ind_t> v;
    for (ind_t g = from; g <= to; g++) v.push_back(g);
    return v;
  };
  auto cat = [](std::vector<ind_t> a, const std::vector<ind_t> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const ind_t mm = max_multiplicity;
  // The nodes are built by functions, so each is made only when its case runs. For the one with
  // conductor 32, the generators 20 to 30 are left out because they lie below the conductor, and
  // the list ends at 39 because 40 = 20 + 20.
  struct {
    const char *name;
    std::function<node()> make;
    std::vector<ind_t> want;
  } cases[] = {
      {"{0,3,5,6,7,...}", example, {5, 7}},
      {"O_2", [] { return ordinary(2); }, {2, 3}},
      {"O_3", [] { return ordinary(3); }, {3, 4, 5}},
      {"O_16, conductor a multiple of 16", [] { return ordinary(16); }, seq(16, 31)},
      {"O_17", [] { return ordinary(17); }, seq(17, 33)},
      {"O_max_multiplicity", [] { return ordinary(int(max_multiplicity)); }, seq(mm, 2 * mm - 1)},
      {"conductor 32 is the first generator", [] { return descendant(20, {31}); }, seq(32, 39)},
      {"generator 15 in lane 15", [] { return descendant(10, {14}); }, seq(15, 19)},
      // {0} + [40, 49) + [70, ...): the sums 80 to 96 fill block 5
      {"empty block between generators", [] { return range_removed(40, 49, 69); },
       cat(seq(70, 79), seq(97, 109))},
      {"leaf {0,3,4,6,7,8,...}", [] { return descendant(3, {5}); }, {}},
      {"leaf {0,3,5,6,8,9,...}", [] { return descendant(3, {4, 7}); }, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    node n = c.make();
    // The hand-written list is checked against the set first, so a mistake in the table is
    // reported as a fixture error and not as a fault of the iterator.
    ASSERT_EQ(children_gens(n.set), c.want) << "fixture";
    generator_iter<CHILDREN> it(n.rec);
    std::vector<ind_t> got;
    while (it.move_next()) got.push_back(it.get_gen());
    EXPECT_EQ(got, c.want);
    // Asked twice more after the end, the iterator must keep answering false rather than wrap
    // round or run on into later blocks.
    EXPECT_FALSE(it.move_next());
    EXPECT_FALSE(it.move_next());
    EXPECT_EQ(scalar_gens(n.rec), c.want);
  }
}

TEST(GeneratorIter, ExampleExaminesOneBlockBeyondTheConductorsBlock) {
  node n = example();
  generator_iter<CHILDREN> it(n.rec);
  // Conductor 5 and the largest generator 7 are both in block 0, yet the bound is 1: the iteration
  // also covers the block after the conductor's.
  EXPECT_EQ(it.bound, 1u);
}

// ---------------------------------------------------------------- child construction

TEST(RemoveGenerator, Cases) {
  // The multiples of 6 below the conductor dec_size - 16 or dec_size - 15, and
  // all from it on: dec_size - 15 is a generator in the last block, and with
  // a multiplicity of 6 its entries up to gen + min are exact in every build.
  std::vector<ind_t> not_sixes;
  // The values are collected in ascending order, as descendant requires. dec_size is a multiple of
  // 16, so dec_size - 15 is odd and never a multiple of 6, which keeps it a generator whatever the
  // array size.
  for (ind_t g = 7; g < dec_size - 15; g++)
    if (g % 6) not_sixes.push_back(g);
  node last_block = descendant(6, not_sixes);
  // An empty prefix or a false has_counters skips that comparison; the checks against the set and
  // the scalar twin run for every case. In the second case 8 loses its pair (3,5) and keeps only
  // (0,8), so a generator is gained for the one lost and e stays 3.
  struct {
    const char *name;
    std::function<node()> parent;
    ind_t gen, pos;
    std::vector<int> prefix;  // of the child's decs, when given
    bool has_counters;
    counters want;
  } cases[] = {
      {"O_3 minus 4", [] { return ordinary(3); }, 4, 1,
       {1, 0, 0, 1, 0, 1, 2, 1, 2, 2, 3, 3, 4, 4}, true, {5, 3, 3, 1, 2, 3, 1}},
      // 8 becomes a generator
      {"{0,3,5,6,7,...} minus 5", example, 5, 0,
       {1, 0, 0, 1, 0, 0, 2, 1, 1, 2, 2, 2, 3, 3, 4, 4}, true, {6, 3, 4, 1, 2, 3, 0}},
      {"{0,3,5,6,7,...} minus 7", example, 7, 1,
       {1, 0, 0, 1, 0, 1, 2, 0, 2, 2, 2, 3, 3, 3, 4, 4}, true, {8, 3, 4, 2, 4, 2, 0}},
      {"gen in the last block", [&] { return last_block; }, dec_size - 15, 0, {}, false, {}},
      {"gen 16", [] { return ordinary(9); }, 16, 7, {}, false, {}},
      {"gen 32", [] { return ordinary(20); }, 32, 12, {}, false, {}},
      {"gen 15", [] { return ordinary(10); }, 15, 5, {}, false, {}},
      {"gen 31", [] { return ordinary(20); }, 31, 11, {}, false, {}},
      {"gen 47", [] { return descendant(30, {35}); }, 47, 11, {}, false, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    node p = c.parent();
    ASSERT_EQ(pos_of(p.set, c.gen), c.pos) << "fixture";
    monoid got, twin;
    // The fill makes any byte of the child that remove_generator fails to write stand out in the
    // comparisons below.
    fill_garbage(got, 0x77);
    remove_generator(got, p.rec, c.gen, c.pos);
    scalar::remove_generator(twin, p.rec, c.gen, c.pos);
    if (!c.prefix.empty()) {
      EXPECT_EQ(decs_prefix(got, c.prefix.size()), c.prefix);
    }
    if (c.has_counters) {
      EXPECT_EQ(counters_of(got), c.want);
    }
    EXPECT_TRUE(matches_set(got, p.set.without(int64_t(c.gen))));
    EXPECT_TRUE(same_record(got, twin));
    // below gen nothing changes; gen + gen loses exactly its pair (gen, gen)
    EXPECT_EQ(decs_prefix(got, c.gen), decs_prefix(p.rec, c.gen));
    // The only pair of a generator is the one with 0, so removing it leaves none.
    EXPECT_EQ(got.decs[c.gen], 0);
    // For large generators, such as dec_size - 15, the double lies past the end of the array and
    // there is no entry to read. The cast makes a stored 0 go down to 255, as the bytes do.
    if (2 * c.gen < dec_size) {
      EXPECT_EQ(got.decs[2 * c.gen], uint8_t(p.rec.decs[2 * c.gen] - 1));
    }
  }
}

// ------------------------------------------------ kernels over pseudo-random descents

// The result line of s from its definition.
std::string line_from_set(const naive_semigroup &s) {
  // The r value is the conductor rounded up to a multiple of min, less the conductor: 7 with min 4
  // rounds up to 8 and gives 1. The text has no newline, unlike what output writes to a file.
  invariants v = invariants_of(s);
  std::ostringstream l;
  l << "w = " << v.wilf << ", c = " << v.conductor
    << ", r = " << (v.conductor + v.min - 1) / v.min * v.min - v.conductor << " : [";
  for (size_t i = 0; i < v.generators.size(); i++) l << (i ? "," : "") << v.generators[i];
  l << "]";
  return l.str();
}

// The gcd of the non-zero elements of s below gen. When it is above 1 the
// child s minus gen has descendants of every genus: the smallest integer from
// the conductor on that is no multiple of it is always a generator.
int64_t left_gcd(const naive_semigroup &s, int64_t gen) {
  // Starting from 0 works because gcd(0, x) is x. In {0, 3, 5, 6, 7, ...}, gen 5 sees only 3 and
  // gives 3, while gen 7 sees 3, 5 and 6 and gives 1.
  int64_t d = 0;
  for (int64_t x = 1; x < gen; x++)
    if (s.contains(x)) d = std::gcd(d, x);
  return d;
}

// Walks down from O_m to the genus bound along children picked at random
// among those with descendants of every genus. At every node it checks the
// record against its set, the generators and the line; every child of the
// vector kernel against the scalar twin's; and one other child, picked at
// random, against its set.
void check_descent(int m, uint64_t seed) {
  // The standard fixes the output sequence of this engine, and the choices below take a plain
  // remainder rather than a library distribution, so a seed names the same descent on every
  // platform.
  std::mt19937_64 rng(seed);
  node cur = ordinary(m);
  for (;;) {
    ASSERT_TRUE(matches_set(cur.rec, cur.set)) << "genus " << cur.rec.genus;
    ASSERT_EQ(line_text(cur.rec), line_from_set(cur.set)) << "genus " << cur.rec.genus;
    // The return comes after the record and line checks, so the node at the genus bound is itself
    // checked but gets no children.
    if (cur.rec.genus >= genus_bound) return;
    std::vector<ind_t> gens = vector_gens(cur.rec);
    ASSERT_EQ(gens, children_gens(cur.set)) << "genus " << cur.rec.genus;
    ASSERT_EQ(scalar_gens(cur.rec), gens);
    std::vector<ind_t> picks, endless;
    for (ind_t pos = 0; pos < gens.size(); pos++) {
      // Removing the multiplicity is refused by remove_generator. It occurs among these generators
      // only at the ordinary root, and pos still counts it, as the kernel's positions run over the
      // whole list.
      if (gens[pos] == cur.rec.min) continue;
      monoid v, s;
      remove_generator(v, cur.rec, gens[pos], pos);
      scalar::remove_generator(s, cur.rec, gens[pos], pos);
      ASSERT_TRUE(same_record(v, s)) << "genus " << cur.rec.genus << " gen " << gens[pos];
      // The walk's child, built as far as the deepest descendant reads.
      monoid w;
      // build_child is given a limit on the blocks it fills, so only the first 16 * blocks entries
      // are compared with the full child; the counters must agree completely.
      const ind_t blocks = own_blocks(2 * (genus_bound - 1), ind_t(m));
      build_child(w, cur.rec, gens[pos], pos, blocks);
      ASSERT_TRUE(same_record_below(w, v, 16 * blocks)) << "genus " << cur.rec.genus << " gen " << gens[pos];
      picks.push_back(gens[pos]);
      if (left_gcd(cur.set, int64_t(gens[pos])) > 1) endless.push_back(gens[pos]);
    }
    // This also protects the two remainders below: endless is a subset of picks, so once it is
    // known not to be empty neither division is by zero.
    ASSERT_FALSE(endless.empty()) << "genus " << cur.rec.genus;
    node other = child(cur, picks[rng() % picks.size()]);
    ASSERT_TRUE(matches_set(other.rec, other.set)) << "genus " << other.rec.genus;
    // The descent continues only through a child with endless descendants; any other choice could
    // reach a leaf before the genus bound and end the walk early.
    cur = child(cur, endless[rng() % endless.size()]);
  }
}

TEST(Kernels, MatchCountedPairsAndScalarTwinsAlongRandomDescents) {
  // Below m = 10 the arrays hold wrapped counts near their top, which an
  // update that read them would carry into its child.
  std::vector<int> ms = {2, 3, 4, 5, 6, 7, 8, 9, 10, 16, int(max_multiplicity / 2), int(max_multiplicity)};
  // Each pair of multiplicity and seed gets its own generator seed, and the trace names both, so a
  // failing descent can be run again by itself.
  for (int m : ms)
    for (uint64_t seed : {1u, 2u, 3u, 4u}) {
      SCOPED_TRACE("m=" + std::to_string(m) + " seed=" + std::to_string(seed));
      check_descent(m, seed * 1000003u + uint64_t(m));
      // A fatal assertion inside check_descent returns only from that function, so without this
      // test the loops would go on to the next descent.
      if (HasFatalFailure()) return;
    }
}

// ---------------------------------------------------------------- assertions

std::string literally(const std::string &s) {
  // The checked text holds brackets, dots, plus signs and question marks that a regular expression
  // would interpret. Each gets a backslash, so monoid.hpp becomes monoid\.hpp.
  std::string r;
  for (char ch : s) {
    if (std::strchr("\\^$.|?*+()[]{}", ch)) r += '\\';
    r += ch;
  }
  return r;
}

// The programs are built with GCC, which names the function exactly so; clang
// (the thread-sanitizer build) spells the same signature its own way.
#if defined(__clang__)
const char *const remove_generator_text = "void remove_generator(monoid &__restrict, const monoid &__restrict, ind_t, ind_t)";
#else
const char *const remove_generator_text = "void remove_generator(monoid&, const monoid&, ind_t, ind_t)";
#endif

// Expects the file name, the function signature and the failed expression in that order. Whatever
// stands between them, such as a line number, may vary, but the expression must match the spelling
// in monoid.hpp, spaces included.
std::string failed_check(const std::string &expression) {
  return literally("monoid.hpp") + ".*" + literally(remove_generator_text) + ".*" +
         literally(expression);
}

// The three values fail for different reasons: 6 = 3 + 3 and 8 = 3 + 5 are elements with two
// pairs, while 4 is not in the example set and has none.
TEST(RemoveGeneratorDeathTest, NonGeneratorFailsTheFirstCheck) {
  node o3 = ordinary(3), ex = example();
  monoid child_rec;
  EXPECT_DEATH(remove_generator(child_rec, o3.rec, 6, 0), failed_check("src.decs[gen] == 1"));
  EXPECT_DEATH(remove_generator(child_rec, ex.rec, 8, 2), failed_check("src.decs[gen] == 1"));
  EXPECT_DEATH(remove_generator(child_rec, ex.rec, 4, 0), failed_check("src.decs[gen] == 1"));
}

// 5 passes the first check, since its entry is 1. Removing it would leave 6 to 11 as generators,
// so the second check wants e = 6 where the source has 5, and the kernel does not arrive at that.
TEST(RemoveGeneratorDeathTest, MultiplicityFailsTheSecondCheck) {
  node o5 = ordinary(5);
  monoid child_rec;
  EXPECT_DEATH(remove_generator(child_rec, o5.rec, 5, 0),
               failed_check("dst.e==((gen==src.min)?src.e+1:((src.decs[gen+src.min]==2)?src.e:src.e-1))"));
}

// ---------------------------------------------------------------- result line

// The file as another reader sees it right after output, before any close.
std::string written_by_output(const monoid &m) {
  // The genus bound and process id in the name keep test programs built for different bounds, or
  // running at the same time, from overwriting each other's file.
  std::string path = testing::TempDir() + "kernel_test_" + std::to_string(genus_bound) + "_" +
                     std::to_string(::getpid());
  std::fstream f(path, std::ios::out | std::ios::trunc);
  output(m, f);
  // The file is read while f is still open, so text that output left in the stream's buffer would
  // be missing here.
  std::ifstream back(path);
  std::string got{std::istreambuf_iterator<char>(back), std::istreambuf_iterator<char>()};
  f.close();
  std::remove(path.c_str());
  return got;
}

// An artificial record, not a real semigroup: with every entry 1, each index looks like a
// generator, so only the bounds of the scan limit what is printed. It serves for multiplicities at
// the very end of the array.
monoid all_ones_with_min(ind_t min) {
  monoid r;
  std::memset(r.decs, 1, dec_size);
  r.conductor = r.min = min;
  r.genus = min - 1;
  r.left = r.e = 1;
  r.left_primitive = 0;
  r.wilf = 0;
  return r;
}

TEST(ResultLine, Cases) {
  auto with_wilf = [](node n, ind_t wilf) {
    n.rec.wilf = wilf;
    return n.rec;
  };
  const std::string top = std::to_string(dec_size - 1), end = std::to_string(dec_size);
  // With min equal to dec_size the multiplicity has no entry in decs, yet the line must still name
  // it. With min one less, the scan must stop at the array's end although conductor + min lies far
  // beyond.
  struct {
    const char *name;
    monoid rec;
    std::string want;
    bool wrapped_one_above_in_528 = false;  // a stored 1 beyond conductor + min
  } cases[] = {
      {"O_10", ordinary(10).rec, "w = 0, c = 10, r = 0 : [10,11,12,13,14,15,16,17,18,19]\n"},
      {"O_4 minus 5", descendant(4, {5}).rec, "w = 2, c = 6, r = 2 : [4,6,7,9]\n", true},
      {"conductor 2 * min", descendant(4, {7}).rec, "w = 4, c = 8, r = 0 : [4,5,6]\n"},
      {"conductor 7, min 4", descendant(4, {6}).rec, "w = 2, c = 7, r = 1 : [4,5,7]\n"},
      {"min dec_size - 1", all_ones_with_min(dec_size - 1), "w = 0, c = " + top + ", r = 0 : [" + top + "]\n"},
      {"min dec_size", all_ones_with_min(dec_size), "w = 0, c = " + end + ", r = 0 : [" + end + "]\n"},
      {"negative wilf", with_wilf(example(), all_ones64), "w = -1, c = 5, r = 1 : [3,5,7]\n"},
      {"wilf -7", with_wilf(example(), all_ones64 - 6), "w = -7, c = 5, r = 1 : [3,5,7]\n"},
      {"O_2 minus 3", descendant(2, {3}).rec, "w = 0, c = 4, r = 0 : [2,5]\n", true},
      {"O_3 minus 4, 5", descendant(3, {4, 5}).rec, "w = 0, c = 6, r = 0 : [3,7,8]\n", true},
      {"O_3 minus 5", descendant(3, {5}).rec, "w = 0, c = 6, r = 0 : [3,4]\n", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    if (dec_size == 528 && c.wrapped_one_above_in_528) {
      // Confirms that the record really holds a misleading 1 past the last possible generator,
      // such as a count of 257 cut to a byte. Without one, the case would not show that the line
      // ignores such entries.
      bool stray = false;
      for (ind_t i = c.rec.conductor + c.rec.min; i < dec_size; i++) stray |= c.rec.decs[i] == 1;
      ASSERT_TRUE(stray) << "fixture";
    }
    EXPECT_EQ(written_by_output(c.rec), c.want);
  }
}

// ---------------------------------------------------------------- filter and pruning

monoid with_counters(ind_t conductor, ind_t min, ind_t e, ind_t left_primitive, ind_t wilf) {
  // Everything not passed in, including decs, genus and left, is zero. The counters need not
  // describe a semigroup, which lets the tables below set each one independently.
  monoid r{};
  r.conductor = conductor;
  r.min = min;
  r.e = e;
  r.left_primitive = left_primitive;
  r.wilf = wilf;
  return r;
}

TEST(Filter, Cases) {
  // 2^32 and 2^32 + 3 have low halves 0 and 3, which would pass against rho = 3 if wilf were cut
  // to 32 bits. 2^63 is the first value that reads as negative.
  const ind_t two32 = ind_t(1) << 32, two63 = ind_t(1) << 63;
  // The first row rounds 13 up to 16 = 4 * 4, so q is 4 and rho is 3; wilf 3 passes and 4 does
  // not. Other rows miss one condition at a time: q of 3, e of 2, left_primitive of 1. A negative
  // wilf is a counterexample whatever the other counters say.
  struct {
    const char *name;
    ind_t conductor, min, e, left_primitive, wilf;
    int32_t q;
    uint32_t rho;
    bool passes, counterexample;
  } cases[] = {
      {"wilf equal to rho", 13, 4, 3, 2, 3, 4, 3, true, false},
      {"wilf one above rho", 13, 4, 3, 2, 4, 4, 3, false, false},
      {"conductor 3 min", 12, 4, 3, 2, 0, 3, 0, false, false},
      {"conductor 4 min, wilf 0", 16, 4, 3, 2, 0, 4, 0, true, false},
      {"conductor 4 min, wilf 1", 16, 4, 3, 2, 1, 4, 0, false, false},
      {"e 2", 13, 4, 2, 2, 0, 4, 3, false, false},
      {"left_primitive 1", 13, 4, 3, 1, 0, 4, 3, false, false},
      {"wilf 2^32", 13, 4, 3, 2, two32, 4, 3, false, false},
      {"wilf 2^32 + rho", 13, 4, 3, 2, two32 + 3, 4, 3, false, false},
      {"largest conductor of the largest array", 353, 88, 5, 2, 87, 5, 87, true, false},
      {"conductor 7 min 4", 7, 4, 3, 2, 0, 2, 1, false, false},
      {"wilf 2^63 - 1", 13, 4, 3, 2, two63 - 1, 4, 3, false, false},
      {"wilf -1 whatever the rest", 12, 4, 2, 0, all_ones64, 3, 0, false, true},
      {"wilf -2^63", 13, 4, 3, 2, two63, 4, 3, false, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    monoid r = with_counters(c.conductor, c.min, c.e, c.left_primitive, c.wilf);
    ceiling_quotient cq = ceiling_of(r);
    EXPECT_EQ(cq.q, c.q);
    EXPECT_EQ(cq.rho, c.rho);
    EXPECT_EQ(passes_filter(r), c.passes);
    EXPECT_EQ(is_counterexample(r), c.counterexample);
    EXPECT_EQ(selected(r), c.passes || c.counterexample);
  }
}

TEST(Pruning, Cases) {
  // The rows straddle 3 * left_primitive >= min: with min 7, 2 gives 6 and is kept, 3 gives 9 and
  // is cut. With min 6, 2 gives exactly 6 and is cut, so equality counts.
  struct {
    ind_t min, left_primitive;
    bool cut;
  } cases[] = {{7, 0, false}, {7, 1, false}, {7, 2, false}, {7, 3, true}, {7, 4, true},
               {6, 1, false}, {6, 2, true},  {2, 0, false}, {2, 1, true}};
  for (const auto &c : cases)
    EXPECT_EQ(cut(with_counters(10, c.min, 3, c.left_primitive, 0)), c.cut)
        << "min " << c.min << " left_primitive " << c.left_primitive;
}

TEST(Pruning, StartSemigroupIsCutExactlyWhenThreeKReachesM) {
  monoid o, s;
  for (int m = 2; m <= int(max_multiplicity); m++) {
    init_ordinary(o, m);
    for (int k = 1; k < m; k++) {
      // Removing m + k leaves the k generators m to m + k - 1 below the new conductor, so
      // left_primitive is k. The range 1 to m - 1 keeps m + k a generator other than the
      // multiplicity, and k is also its position.
      remove_generator(s, o, ind_t(m + k), ind_t(k));
      EXPECT_EQ(cut(s), 3 * k >= m) << "m=" << m << " k=" << k;
    }
  }
}

// ---------------------------------------------------------------- diagnostic printers

template <class F>
std::string printed(F &&print) {
  // Standard output is redirected until GetCapturedStdout ends the capture, so print must not
  // start a capture of its own.
  testing::internal::CaptureStdout();
  print();
  return testing::internal::GetCapturedStdout();
}

TEST(Printers, GeneratorsOfOrdinaryTen) {
  monoid r = ordinary(10).rec;
  EXPECT_EQ(printed([&] { print_monoid_gen(r); }),
            "min = 10, cond = 10, genus = 9, gen = < 10 11 12 13 14 15 16 17 18 19 >\n");
}

TEST(Printers, NoGeneratorGivesEmptyBrackets) {
  monoid r = with_counters(4, 3, 0, 0, 0);
  r.genus = 5;
  // 0 has the single pair (0,0), so its entry is 1 like a generator's; the printer must not list
  // it.
  r.decs[0] = 1;
  EXPECT_EQ(printed([&] { print_monoid_gen(r); }), "min = 3, cond = 4, genus = 5, gen = < >\n");
}

TEST(Printers, EveryEntryOfFullN) {
  monoid r;
  init_full_N(r);
  std::string want = "min = 1, cond = 1, genus = 0, decs = ";
  for (uint8_t d : counted_decs(naive_semigroup::ordinary(1))) want += std::to_string(d) + " ";
  want += "\n";
  std::string got = printed([&] { print_monoid(r); });
  EXPECT_EQ(got, want);
  // The wanted text above comes from the counting helper; this literal start pins the format and
  // the first six entries, 1 1 2 2 3 3, independently of it.
  EXPECT_EQ(got.substr(0, 49), "min = 1, cond = 1, genus = 0, decs = 1 1 2 2 3 3 ");
}

TEST(Printers, BlockAsRawBytes) {
  epi8 letters, raw;
  std::string want_letters, want_raw;
  const uint8_t raw_lanes[16] = {0, 1, 2, '\n', ' ', 9, 127, 128, 200, 255, '0', 'z', 3, 4, 5, 6};
  // The raw lanes include a zero byte, a newline and values above 127. Building each piece as a
  // string of length one keeps the zero byte, which would end a C string.
  for (int j = 0; j < 16; j++) {
    letters[j] = uint8_t('a' + j);
    raw[j] = raw_lanes[j];
    want_letters += std::string(1, char('a' + j)) + " ";
    want_raw += std::string(1, char(raw_lanes[j])) + " ";
  }
  EXPECT_EQ(printed([&] { print_epi8(letters); }), want_letters + "\n");
  EXPECT_EQ(printed([&] { print_epi8(raw); }), want_raw + "\n");
}

}  // namespace
