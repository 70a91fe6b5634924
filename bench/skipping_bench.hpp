// The skipping section of the benchmark.
#pragma once

#include <utility>
#include <vector>

// Prints the skipping walk beside the same walk on the margin alone (with
// with_margin), the walk with bounds A and KS alone (with with_ks), and the
// exhaustive and straightforward walks where they are quick enough, on the
// chosen (m, k) or the build's workloads; with profiles, where the
// evaluations go instead. False when lines disagree.
bool skipping_section(bool quick, const std::vector<std::pair<int, int>> &chosen, bool with_ks,
                      bool with_margin, bool profiles);
