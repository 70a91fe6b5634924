/*
 * Sums the per-genus counts and writes them as CSV. Header and rows both go through genus_fields
 * in order, which keeps values under their columns, and each piece after the genus brings its own
 * leading comma.
 */
#include "run_stats.hpp"

#include <fstream>
#include <sstream>

void run_stats::add(const run_stats &o) {
  for (ind_t g = 0; g <= genus_bound; g++) by_genus[g] += o.by_genus[g];
}

genus_counts run_stats::total() const {
  genus_counts sum;
  for (const genus_counts &c : by_genus) sum += c;
  return sum;
}

// For example, from 0 to 2 gives ",children,expanded"; an empty range gives an empty string.
std::string field_columns(size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; i++) out += std::string(",") + genus_fields[i].column;
  return out;
}

void write_fields(std::ostream &f, const genus_counts &c, size_t from, size_t to) {
  for (size_t i = from; i < to; i++) f << ',' << c.*genus_fields[i].member;
}

void write_source(std::ostream &f, const stats_source &s) { f << ',' << s.program << ',' << s.commit; }

static void row(std::ostream &f, const std::string &genus, const genus_counts &c, const std::string &walk,
                const stats_source &source) {
  f << genus;
  write_fields(f, c);
  f << ',' << walk;
  write_source(f, source);
  f << '\n';
}

std::string run_stats::csv(ind_t from, const std::string &walk, const stats_source &source) const {
  std::ostringstream f;
  f << "genus" << field_columns() << ",walk" << source_columns << "\n";
  for (ind_t g = from; g <= genus_bound; g++) row(f, std::to_string(g), by_genus[g], walk, source);
  // The total covers every genus, so it can exceed the sum of the rows above when `from` is above
  // 0.
  row(f, "total", total(), walk, source);
  return f.str();
}

bool run_stats::write_csv(const std::string &path, ind_t from, const std::string &walk,
                          const stats_source &source) const {
  std::ofstream f(path, std::ios::out | std::ios::trunc);
  f << csv(from, walk, source);
  // Closing flushes buffered text and records a failure in the stream state, so the result below
  // covers late write errors too.
  f.close();
  return bool(f);
}
