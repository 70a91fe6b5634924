// The size of a walk before it is run: random root-to-leaf probes.
#pragma once

#include <cstdint>

#include "grid_range.hpp"

class thread_pool;

// Prints on standard output an estimate, from `probes` random probes, of the
// children the walk below O_m minus m + k treats, per genus and in all, with
// standard errors, and the run time predicted for one thread and for the
// pool's threads, on which the speed is measured. Unless probes_given, the probes stop, at most
// `probes` of them, once the estimate has taken about two seconds or a
// tenth of the walk it predicts. With a given count, the same seed gives the
// same output. Returns the process status. The estimate is of the skipping
// walk unless `exhaustive`.
int run_estimate(int m, int k, uint64_t probes, bool probes_given, uint64_t seed, thread_pool &pool, bool exhaustive);

// The same for every (m, k) of a grid, a row per m and
// one in all, with fewer probes per (m, k) so that each m takes a few seconds
// at most.
int run_grid_estimate(const grid_range &grid, uint64_t probes, uint64_t seed, thread_pool &pool, bool exhaustive);
