// The first process's cost per task in an MPI run: its handing-out loop, as
// the MPI executor runs it (tasks of the build's size sent without
// blocking, every process kept a few ahead and refilled in batches, results
// probed and received in batches), against processes that send every batch
// straight back. Run under mpirun
// with 2 or more processes; prints the seconds per task on the first.
#include <mpi.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "monoid.hpp"
#include "task_batches.hpp"

namespace {

enum tag : int { task = 2, result = 3, stop = 4 };
// The executor's, at one thread per process.
constexpr int ahead = tasks_ahead(1), refill = refill_at(ahead);

struct result_message {
  uint64_t item, children, lines;
};

}  // namespace

int main(int argc, char **argv) {
  MPI_Init(&argc, &argv);
  int rank, count;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &count);
  const long tasks = argc > 1 ? std::atol(argv[1]) : 200000;
  const size_t task_size = sizeof(uint64_t) + sizeof(monoid);
  if (rank != 0) {
    std::vector<char> b(sizeof(uint32_t) + ahead * task_size);
    for (;;) {
      MPI_Status st;
      MPI_Recv(b.data(), int(b.size()), MPI_BYTE, 0, MPI_ANY_TAG, MPI_COMM_WORLD, &st);
      if (st.MPI_TAG == stop) break;
      uint32_t n;
      std::memcpy(&n, b.data(), sizeof n);
      std::vector<char> back(sizeof n + n * sizeof(result_message));
      std::memcpy(back.data(), &n, sizeof n);
      for (uint32_t i = 0; i < n; i++) {
        result_message r{};
        std::memcpy(&r.item, b.data() + sizeof n + i * task_size, sizeof r.item);
        std::memcpy(back.data() + sizeof n + i * sizeof r, &r, sizeof r);
      }
      MPI_Send(back.data(), int(back.size()), MPI_BYTE, 0, result, MPI_COMM_WORLD);
    }
    MPI_Finalize();
    return 0;
  }
  std::vector<int> held(size_t(count), 0);
  std::deque<std::pair<MPI_Request, std::vector<char>>> sent;
  monoid node{};
  long next = 0, back = 0;
  auto begin = std::chrono::steady_clock::now();
  while (back < tasks) {
    for (int p = 1; p < count; p++) {
      if (held[size_t(p)] > refill || next == tasks) continue;
      std::vector<char> b(sizeof(uint32_t));
      uint32_t n = 0;
      for (; held[size_t(p)] < ahead && next < tasks; held[size_t(p)]++, next++, n++) {
        uint64_t item = uint64_t(next);
        b.insert(b.end(), reinterpret_cast<const char *>(&item), reinterpret_cast<const char *>(&item + 1));
        b.insert(b.end(), reinterpret_cast<const char *>(&node), reinterpret_cast<const char *>(&node + 1));
      }
      std::memcpy(b.data(), &n, sizeof n);
      sent.push_back({MPI_REQUEST_NULL, std::move(b)});
      MPI_Isend(sent.back().second.data(), int(sent.back().second.size()), MPI_BYTE, p, task, MPI_COMM_WORLD,
                &sent.back().first);
      while (!sent.empty()) {
        int done = 0;
        MPI_Test(&sent.front().first, &done, MPI_STATUS_IGNORE);
        if (!done) break;
        sent.pop_front();
      }
    }
    for (;;) {
      int flag = 0;
      MPI_Status st;
      MPI_Iprobe(MPI_ANY_SOURCE, result, MPI_COMM_WORLD, &flag, &st);
      if (!flag) break;
      int size;
      MPI_Get_count(&st, MPI_BYTE, &size);
      std::vector<char> b(size_t(size) + 1);
      MPI_Recv(b.data(), size, MPI_BYTE, st.MPI_SOURCE, result, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
      uint32_t n;
      std::memcpy(&n, b.data(), sizeof n);
      held[size_t(st.MPI_SOURCE)] -= int(n);
      back += n;
    }
  }
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin;
  for (auto &s : sent) MPI_Wait(&s.first, MPI_STATUS_IGNORE);
  for (int p = 1; p < count; p++) MPI_Send(nullptr, 0, MPI_BYTE, p, stop, MPI_COMM_WORLD);
  std::printf("task cost: %.3g s per task on the first process (%ld tasks, %d processes, %zu-byte tasks)\n",
              took.count() / double(tasks), tasks, count, task_size);
  MPI_Finalize();
  return 0;
}
