// Root builders, the result line and the diagnostic printers.
#include "monoid.hpp"

#include <fstream>
#include <iostream>
#include <sstream>

// Entry x counts the pairs (a, x - a) with a at most x / 2; with no gaps that is 1 + x / 2, so a
// block exceeds the one before by 8 in each lane (entry 0 is 1, entry 16 is 9).
void init_full_N(monoid &m) {
  epi8 block = {1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8};
  for (ind_t i = 0; i < block_count; i++) {
    m.blocks[i] = block;
    block += 8;
  }
  m.genus = 0;
  m.conductor = 1;
  m.min = 1;
  m.left = 1;
  m.left_primitive = 0;
  m.e = 1;
  m.wilf = 0;
}

// The semigroup of 0 and every integer from m on. For m = 3 the entries start 1, 0, 0, 1, 1, 1, 2,
// 2, 3: the 3 at 8 counts 0+8, 3+5 and 4+4.
void init_ordinary(monoid &O, int m) {
  assert(1 <= m && ind_t(m) <= dec_size / 2);
  O.decs[0] = 1;
  for (int i = 1; i < 2 * m; i++) O.decs[i] = i / m;
  for (int i = 2 * m; i < int(dec_size); i++) O.decs[i] = 2 + (i - 2 * m) / 2;
  O.genus = m - 1;
  O.conductor = m;
  O.min = m;
  O.left = 1;
  O.left_primitive = 0;
  O.e = m;
  O.wilf = 0;
}

// Every minimal generator lies below conductor + min, where every count is
// exact; above it a wrapped count could read 1.
static ind_t generators_end(const monoid &m) {
  // Capped because callers index decs up to this bound.
  return m.conductor + m.min < dec_size ? m.conductor + m.min : dec_size;
}

void result_line(const monoid &m, std::ostream &f) {
  // A negative Wilf number (top bit set) is a counterexample: show its sign.
  f << "w = " << int64_t(m.wilf) << ", c = " << m.conductor << ", r = " << ceiling_of(m).rho << " : [" << m.min;
  // Starts past min, which is already printed.
  for (ind_t i = m.min + 1; i < generators_end(m); i++)
    if (m.decs[i] == 1) f << "," << i;
  f << "]";
}

std::string line_text(const monoid &m) {
  std::ostringstream s;
  result_line(m, s);
  return s.str();
}

monoid start_semigroup(int m, int k) {
  monoid O, S;
  init_ordinary(O, m);
  // O's generators are m to 2m - 1, so k of them precede m + k. With k at least 1 the multiplicity
  // stays m, as the child's counters assume.
  remove_generator(S, O, ind_t(m + k), ind_t(k));
  return S;
}

std::vector<ind_t> gaps_below(const monoid &ancestor, const monoid &descendant) {
  std::vector<ind_t> gaps;
  // The ancestor holds every integer from its conductor on, so a zero here was removed on the way
  // down.
  for (ind_t x = ancestor.conductor; x < descendant.conductor; x++)
    if (descendant.decs[x] == 0) gaps.push_back(x);
  return gaps;
}

// On false, node keeps the removals made before the refused one.
bool remove_gaps(monoid &node, const std::vector<ind_t> &gaps) {
  for (ind_t gen : gaps) {
    // A child's generator lies from the conductor to conductor + min.
    if (node.genus + 1 >= genus_bound || gen < node.conductor || gen >= node.conductor + node.min ||
        node.decs[gen] != 1)
      return false;
    // Counts the generators from the conductor up to gen, which the child adds to left_primitive.
    ind_t pos = 0;
    for (ind_t x = node.conductor; x < gen; x++) pos += node.decs[x] == 1;
    // Built apart, since remove_generator reads the parent while writing the child.
    monoid child;
    remove_generator(child, node, gen, pos);
    node = child;
  }
  return true;
}

void output(const monoid &m, std::fstream &f) {
  result_line(m, f);
  f << std::endl;
}

static void print_header(const monoid &m) {
  std::cout << "min = " << m.min << ", cond = " << m.conductor << ", genus = " << m.genus;
}

void print_monoid(const monoid &m) {
  print_header(m);
  std::cout << ", decs = ";
  // The cast prints numbers, not characters.
  for (ind_t i = 0; i < dec_size; i++) std::cout << int(m.decs[i]) << ' ';
  std::cout << std::endl;
}

void print_monoid_gen(const monoid &m) {
  print_header(m);
  std::cout << ", gen = " << "< ";
  for (ind_t i = 1; i < generators_end(m); i++)
    if (m.decs[i] == 1) std::cout << i << ' ';
  std::cout << ">" << std::endl;
}

void print_epi8(epi8 bl) {
  for (int i = 0; i < 16; i++) std::cout << char(bl[i]) << ' ';
  std::cout << std::endl;
}
