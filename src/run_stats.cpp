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

static void row(std::ostream &f, const std::string &genus, const genus_counts &c, const std::string &walk) {
  f << genus << ',' << c.children << ',' << c.expanded << ',' << c.pruned << ',' << c.last_level
    << ',' << c.lines << ',' << c.skipped << ',' << walk << '\n';
}

std::string run_stats::csv(ind_t from, const std::string &walk) const {
  std::ostringstream f;
  f << "genus,children,expanded,pruned,last_level_children,lines,skipped_subtrees,walk\n";
  for (ind_t g = from; g <= genus_bound; g++) row(f, std::to_string(g), by_genus[g], walk);
  row(f, "total", total(), walk);
  return f.str();
}

bool run_stats::write_csv(const std::string &path, ind_t from, const std::string &walk) const {
  std::ofstream f(path, std::ios::out | std::ios::trunc);
  f << csv(from, walk);
  f.close();
  return bool(f);
}
