// The (m, k) a grid covers, as --grid M1..M2 --k K1..K2 names them: every
// k from k_from to k_to of every m from m_from to m_to, each m stopping at
// m - 1. The one place that says which cells a grid has, for its walk, its
// plan listing, its journal and its estimate.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

struct grid_cell {
  int m, k;
};

struct grid_range {
  int m_from = 0, m_to = 0;
  int k_from = 1, k_to = 0;  // k_to 0: up to m - 1

  // The range of one start.
  static grid_range of(int m, int k) { return {m, m, k, k}; }

  bool given() const { return m_from > 0; }
  // The last k of m in the range; below k_from when m has none.
  int last_k(int m) const { return k_to ? std::min(k_to, m - 1) : m - 1; }
  bool holds(int m, int k) const { return m >= m_from && m <= m_to && k >= k_from && k <= last_k(m); }
  // No cell at all: the largest m has the most k.
  bool empty() const { return last_k(m_to) < k_from; }
  // The range as its options: "--grid 9..13 --k 1..2", or "--grid 9..13" for every k.
  std::string options() const {
    return "--grid " + std::to_string(m_from) + ".." + std::to_string(m_to) +
           (k_to ? " --k " + std::to_string(k_from) + ".." + std::to_string(k_to) : "");
  }
  // Every cell, m by m and k by k.
  std::vector<grid_cell> cells() const {
    std::vector<grid_cell> out;
    for (int m = m_from; m <= m_to; m++)
      for (int k = k_from; k <= last_k(m); k++) out.push_back({m, k});
    return out;
  }
};
