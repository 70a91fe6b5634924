/*
 * Reads the processor's CPUID words and decides whether a build for a given instruction-set target
 * can run on it. read_cpu_features takes a snapshot that keeps zero for whatever could not be
 * read, and check_processor judges that snapshot alone. Two bits needed by both targets are tested
 * first and end the check at once; the target's other features come from a table, and the absent
 * ones are gathered into one message.
 */
#include "cpu_check.hpp"

#include <cpuid.h>

cpu_features read_cpu_features() {
  cpu_features f{};
  unsigned a, b, c, d;
  __cpuid(0, a, b, c, d);
  f.max_leaf = a;
  if (f.max_leaf >= 1) {
    __cpuid(1, a, b, c, d);
    f.leaf1_ecx = c;
  }
  if (f.max_leaf >= 7) {
    __cpuid_count(7, 0, a, b, c, d);
    f.leaf7_ebx = b;
  }
  __cpuid(0x80000000, a, b, c, d);
  if (a >= 0x80000001) {
    __cpuid(0x80000001, a, b, c, d);
    f.ext1_ecx = c;
  }
  // Bit 27 is OSXSAVE: without it xgetbv raises an invalid-opcode fault, so xcr0 stays zero.
  if (f.leaf1_ecx & (1u << 27)) {
    uint32_t lo, hi;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    f.xcr0 = (uint64_t(hi) << 32) | lo;
  }
  return f;
}

namespace {

struct feature {
  const char *name;
  uint32_t cpu_features::*word;
  int bit;
};

constexpr feature nehalem_rest[] = {
    {"SSE4.1", &cpu_features::leaf1_ecx, 19},
    {"SSE4.2", &cpu_features::leaf1_ecx, 20},
};

constexpr feature haswell_rest[] = {
    {"SSE4.1", &cpu_features::leaf1_ecx, 19}, {"SSE4.2", &cpu_features::leaf1_ecx, 20},
    {"AVX", &cpu_features::leaf1_ecx, 28},    {"AVX2", &cpu_features::leaf7_ebx, 5},
    {"BMI1", &cpu_features::leaf7_ebx, 3},    {"BMI2", &cpu_features::leaf7_ebx, 8},
    {"FMA", &cpu_features::leaf1_ecx, 12},    {"LZCNT", &cpu_features::ext1_ecx, 5},
    {"MOVBE", &cpu_features::leaf1_ecx, 22},  {"F16C", &cpu_features::leaf1_ecx, 29},
};

// A word left at zero, its leaf being unavailable, makes each of its features count as absent.
bool has(const cpu_features &cpu, const feature &f) { return (cpu.*f.word >> f.bit) & 1; }

// AVX registers are usable only when the OS saves the SSE and AVX state.
bool os_saves_avx(const cpu_features &cpu) {
  // Both bits of the mask must be set: an xcr0 of 7 passes, while 3 gives 2 and fails.
  return (cpu.leaf1_ecx & (1u << 27)) && (cpu.xcr0 & 6) == 6;
}

template <size_t n>
std::string missing_of(const cpu_features &cpu, const feature (&set)[n]) {
  std::string missing;
  for (const feature &f : set)
    if (!has(cpu, f)) missing += (missing.empty() ? "" : ", ") + std::string(f.name);
  return missing;
}

}  // namespace

cpu_verdict check_processor(const cpu_features &cpu, isa_target target) {
  if (cpu.max_leaf == 0) return {1, "Unable to determine the processor type !"};
  if (!(cpu.leaf1_ecx & (1u << 9))) return {1, "This programm require sse3 instructions set !"};
  if (!(cpu.leaf1_ecx & (1u << 23))) return {1, "This programm require popcount instruction !"};
  std::string missing;
  if (target == isa_target::nehalem) {
    missing = missing_of(cpu, nehalem_rest);
  } else {
    missing = missing_of(cpu, haswell_rest);
    // Index 2 must stay the AVX entry of haswell_rest. Without AVX the list already names it, so
    // the operating system is mentioned only when the processor has it.
    if (has(cpu, haswell_rest[2]) && !os_saves_avx(cpu))
      missing += (missing.empty() ? "" : ", ") + std::string("AVX state saving by the operating system");
  }
  if (!missing.empty())
    return {1, "This processor lacks instructions that this build needs: " + missing};
  return {0, ""};
}
