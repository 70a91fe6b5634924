/*
 * Stands for a run of one process, without MPI calls.
 */
#include "processes.hpp"

void start_processes(int *, char ***) {}
int process_rank() { return 0; }
int process_count() { return 1; }
void end_processes(int) {}
