#include "search.hpp"

#include <cerrno>
#include <iostream>

#include "filter.hpp"
#include "walk.hpp"

void treat(const monoid &m) {
  if (!selected(m)) return;
  output(m, file);
  if (!file) result_write_failed(errno);
  if (is_counterexample(m)) {
    std::cerr << "Counterexample to Wilf's conjecture: ";
    result_line(m, std::cerr);
    std::cerr << std::endl;
  }
}

void walk_children(monoid m) {
  walk_children(m, [](child_view &c) {
    if (selected(c.counters())) treat(c.record());
  });
}

void explore(int m, int k) {
  monoid O, S;
  init_ordinary(O, m);
  remove_generator(S, O, ind_t(m + k), ind_t(k));
  walk_children(S);
}
