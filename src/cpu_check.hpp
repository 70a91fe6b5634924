// Processor check. Built for base x86-64: it runs before anything that may
// use the build's instruction-set target.
#pragma once

#include <cstdint>
#include <string>

// The CPUID words the check looks at; zero where a leaf is not available.
struct cpu_features {
  uint32_t max_leaf;      // leaf 0, EAX
  uint32_t leaf1_ecx;
  uint32_t leaf7_ebx;
  uint32_t ext1_ecx;      // leaf 0x80000001
  uint64_t xcr0;          // XGETBV 0, read only when the OS has set OSXSAVE
};

enum class isa_target { nehalem, haswell };

cpu_features read_cpu_features();

struct cpu_verdict {
  int status;           // 0 when the build can run
  std::string message;  // the line for standard error otherwise
};

cpu_verdict check_processor(const cpu_features &cpu, isa_target target);
