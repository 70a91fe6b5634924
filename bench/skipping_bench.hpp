// The skipping section of the benchmark.
#pragma once

// Prints the skipping walk beside the exhaustive and straightforward walks
// on fixed workloads; false when their lines disagree.
bool skipping_section(bool quick);
