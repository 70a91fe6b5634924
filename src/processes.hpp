// The processes of a run: one, or those of an MPI job. Built for base
// x86-64: this starts before the processor check.
#pragma once

void start_processes(int *argc, char ***argv);
int process_rank();   // 0 for the process that writes
int process_count();
// Ends the process group: a failure on the first process takes every process
// down with it.
void end_processes(int status);
