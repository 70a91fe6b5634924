// The size of a walk before it is run: random root-to-leaf probes.
#pragma once

#include <cstdint>

// Prints on standard output an estimate, from `probes` random probes, of the
// children the walk below O_m minus m + k treats, per genus and in all, with
// standard errors, and the run time predicted for one thread and for
// `processors` threads. The same seed gives the same output. Returns the
// process status. The estimate is of the skipping walk unless `exhaustive`.
int run_estimate(int m, int k, uint64_t probes, uint64_t seed, int processors, bool exhaustive);
