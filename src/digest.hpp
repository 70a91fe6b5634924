// A 64-bit FNV-1a digest, fed in pieces: checksums of the journal and of the
// result file's prefix that a journal vouches for, the digest of a plan and
// the seeds of its probes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

constexpr uint64_t digest_start = 0xcbf29ce484222325ull;

inline uint64_t digest_add(uint64_t h, const char *p, size_t n) {
  for (size_t i = 0; i < n; i++) h = (h ^ (unsigned char)p[i]) * 0x100000001b3ull;
  return h;
}

inline uint64_t digest_add(uint64_t h, const std::string &s) { return digest_add(h, s.data(), s.size()); }

// A word, as its eight bytes in memory.
inline uint64_t digest_word(uint64_t h, uint64_t x) {
  char bytes[sizeof x];
  std::memcpy(bytes, &x, sizeof x);
  return digest_add(h, bytes, sizeof x);
}
