// The program driver. This file is built for base x86-64: everything up to
// and including the processor check runs here, before any code built for the
// build's target.
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "cpu_check.hpp"
#include "search.hpp"

#ifndef RESULT_PREFIX
#error "RESULT_PREFIX must be defined by the build"
#endif
#if defined(TARGET_HASWELL)
constexpr isa_target build_target = isa_target::haswell;
#else
constexpr isa_target build_target = isa_target::nehalem;
#endif

constexpr const char *result_prefix = RESULT_PREFIX;

std::fstream file;
static std::string filename;

// As atoi reads a number (leading blanks, one sign, digits up to the first
// other character), except that a value beyond 32 bits stays out of range
// instead of wrapping.
static int64_t read_int(const char *s) {
  constexpr int64_t beyond = int64_t(1) << 33;
  while (*s == ' ' || (*s >= '\t' && *s <= '\r')) s++;
  bool negative = *s == '-';
  if (*s == '-' || *s == '+') s++;
  int64_t v = 0;
  for (; *s >= '0' && *s <= '9'; s++)
    if (v < beyond) v = 10 * v + (*s - '0');
  return negative ? -v : v;
}

[[noreturn]] void result_write_failed(int err) {
  std::cerr << "Cannot write result file " << filename << ": " << std::strerror(err) << std::endl;
  std::exit(2);
}

int main(int argc, char **argv) {
  if (argc != 3) {
    std::cerr << "Usage : " << (argc > 0 ? argv[0] : "") << " [m] [k] with k in [1,m-1]" << std::endl;
    std::exit(-1);
  }
  int64_t m = read_int(argv[1]);
  int64_t k = read_int(argv[2]);
  if (k <= 0 || k >= m) {
    std::cerr << "k must be in [1,m-1]" << std::endl;
    std::exit(-2);
  }
  if (m > int64_t(max_multiplicity)) {
    std::cerr << "m must be at most " << max_multiplicity << " in this build" << std::endl;
    std::exit(-3);
  }
  cpu_verdict cpu = check_processor(read_cpu_features(), build_target);
  if (cpu.status != 0) {
    std::cerr << cpu.message << std::endl;
    return cpu.status;
  }

  std::cout << "Testing Wilf's conjecture for numerical semigroups of genus <= " << genus_bound
            << " which are sons of O_{" << m << "}\\{" << m + k << "}." << std::endl;
  auto begin = std::chrono::system_clock::now();

  filename = result_prefix + std::to_string(m) + "_" + std::to_string(k);
  file.open(filename, std::ios::out | std::ios::trunc);
  if (!file.is_open()) {
    int err = errno;
    std::string dir = filename.substr(0, filename.rfind('/'));
    std::cerr << "Cannot open result file " << filename << ": " << std::strerror(err)
              << " (the directory " << dir << " must exist)" << std::endl;
    return 2;
  }

  explore(int(m), int(k));

  auto end = std::chrono::system_clock::now();
  double ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(end - begin).count() / 1e9;
  std::cout << " Computation time = ";
  std::cout.precision(4);
  std::cout << ticks << " s." << std::endl;

  file.close();
  if (file.fail()) result_write_failed(errno);
  return 0;
}
