// The result filter with both thresholds widened, for the tests of the
// bounds: a line for margin <= T with the filter's other tests, and for
// W <= U with e >= 3 (U = -1: the counterexamples). Widening U puts lines at
// conductors up to 3 * min, where the bounds judge by the Wilf number.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "walk.hpp"

inline int64_t margin(const monoid &m) { return int64_t(m.wilf) - int64_t(ceiling_of(m).rho); }

inline bool selected_at(const monoid &m, const subtree_skipping &t) {
  ceiling_quotient cq = ceiling_of(m);
  bool passes = margin(m) <= t.threshold && m.e >= 3 && m.left_primitive >= 2 && cq.q >= 4;
  return passes || (int64_t(m.wilf) <= t.wilf_threshold && m.e >= 3) || is_counterexample(m);
}

// (T, U) with U <= T: the program's U beside each T, and U widened.
const subtree_skipping widened[] = {{true, 0, -1}, {true, 5, -1}, {true, 20, -1}, {true, 50, -1},
                                    {true, 0, 0},  {true, 5, 5},  {true, 20, 20}, {true, 50, 20}};

// The least score below a node, from the least margin of the descendants
// with conductor above 3 * min and the least Wilf number and margin of the
// others (e >= 3 for all).
struct least_below {
  int64_t margin_above = INT64_MAX, wilf_up_to = INT64_MAX, margin_up_to = INT64_MAX;
  void add(const monoid &d) {
    if (d.e < 3) return;
    if (d.conductor > 3 * d.min) {
      margin_above = std::min(margin_above, margin(d));
    } else {
      wilf_up_to = std::min(wilf_up_to, int64_t(d.wilf));
      margin_up_to = std::min(margin_up_to, margin(d));
    }
  }
  void add(const least_below &o) {
    margin_above = std::min(margin_above, o.margin_above);
    wilf_up_to = std::min(wilf_up_to, o.wilf_up_to);
    margin_up_to = std::min(margin_up_to, o.margin_up_to);
  }
  int64_t least_margin() const { return std::min(margin_above, margin_up_to); }
  int64_t score(const subtree_skipping &t) const {
    int64_t low = wilf_up_to == INT64_MAX ? INT64_MAX : wilf_up_to + t.threshold - t.wilf_threshold;
    return std::min(margin_above, low);
  }
};

// Lines as the walk writes them, with the genus; `low` counts those at
// conductors up to 3 * min.
template <class Policy>
struct line_sink {
  static constexpr bool sees_every_child = false;
  using bound_policy = Policy;
  subtree_skipping skipping;
  std::vector<std::string> &lines;
  size_t *low = nullptr;
  void operator()(child_view &c) {
    if (!selected_at(c.counters(), skipping)) return;
    lines.push_back(std::to_string(c.counters().genus) + ": " + line_text(c.record()));
    if (low && c.counters().conductor <= 3 * c.counters().min) ++*low;
  }
  void skipped(ind_t, ind_t) {}
};
