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

namespace {

// Writes the selected children; the rest it need not see.
struct result_sink {
  static constexpr bool sees_every_child = false;
  void operator()(child_view &c) const {
    if (selected(c.counters())) treat(c.record());
  }
  void skipped(ind_t, ind_t) const {}
};

}  // namespace

void walk_children(monoid m) { walk_children(m, result_sink{}); }

void explore(int m, int k) {
  monoid O, S;
  init_ordinary(O, m);
  remove_generator(S, O, ind_t(m + k), ind_t(k));
  walk_children(S);
}
