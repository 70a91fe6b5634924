/*
 * Keeps a linked list of segments under one mutex and passes their lines on in list order. write
 * sends a line of the head straight out and stores any other in its segment; finish removes
 * finished heads and empties the store of each new head.
 */
#include "ordered_output.hpp"

#include <utility>
#include <vector>

struct ordered_output::segment {
  std::vector<std::pair<std::string, bool>> waiting;
  bool finished = false;
  segment *next = nullptr;
};

ordered_output::ordered_output(std::ostream &file, result_file *writer)
    : file_(file), writer_(writer), first_(new segment) {}

ordered_output::~ordered_output() {
  while (first_) delete std::exchange(first_, first_->next);
}

ordered_output::segment *ordered_output::insert_after(segment *s) {
  std::lock_guard<std::mutex> lock(mutex_);
  segment *n = new segment;
  n->next = s->next;
  s->next = n;
  return n;
}

// Called with mutex_ held; after the first failure later lines are dropped.
void ordered_output::emit(const std::string &line, bool counterexample) {
  if (failed()) return;
  bool ok = writer_ ? writer_->write_line(line, counterexample) : bool(file_ << line << std::endl);
  if (!ok) failed_.store(true, std::memory_order_relaxed);
}

void ordered_output::write(segment *s, const std::string &line, bool counterexample) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (s == first_)
    emit(line, counterexample);
  else
    s->waiting.emplace_back(line, counterexample);
}

void ordered_output::finish(segment *s) {
  std::lock_guard<std::mutex> lock(mutex_);
  s->finished = true;
  // The last segment stays, so first_ is never null. If B of A, B, C finished early, finishing A
  // writes B's lines, then those C has stored.
  while (first_->finished && first_->next) {
    delete std::exchange(first_, first_->next);
    for (const auto &[line, counterexample] : first_->waiting) emit(line, counterexample);
    first_->waiting.clear();
  }
}
