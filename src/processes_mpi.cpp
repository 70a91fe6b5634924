/*
 * Keeps the rank and process count MPI gives at the start, and finalizes MPI at normal exit.
 */
#include <mpi.h>

#include <cstdlib>

#include "processes.hpp"

namespace {
int rank = 0, count = 1;

void finalize_at_exit() {
  int finalized = 0;
  // MPI may be finalized only once, so nothing is done here when that has already happened.
  MPI_Finalized(&finalized);
  if (!finalized) MPI_Finalize();
}
}  // namespace

void start_processes(int *argc, char ***argv) {
  int provided;
  // Only the main thread of a process talks to the others.
  MPI_Init_thread(argc, argv, MPI_THREAD_FUNNELED, &provided);
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &count);
  std::atexit(finalize_at_exit);
}

int process_rank() { return rank; }
int process_count() { return count; }

void end_processes(int status) {
  if (status != 0 && count > 1) MPI_Abort(MPI_COMM_WORLD, status);
}
